# korvohdr_compile_once(<library> <objects> <internal>)
#
# Every source folder adds its files to <library> (the shared KorvoHDRCore)
# as to any target, with whatever definitions, options and libraries they
# need. Called once all folders are in, this moves the sources and their
# compile settings onto the object library <objects>, compiled once, whose
# objects then make both <library> (which exports the public classes of
# include/ and nothing else) and <internal>, a static library for the tests
# that reach inside the engine. A program links one of the two, never both:
# each holds its own copy of the library's singletons.
function(korvohdr_compile_once library objects internal)
  add_library(${objects} OBJECT)
  get_target_property(sources ${library} SOURCES)
  target_sources(${objects} PRIVATE ${sources})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES)
    get_target_property(values ${library} ${property})
    if(values)
      set_property(TARGET ${objects} PROPERTY ${property} "${values}")
    endif()
  endforeach()
  foreach(property CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN CUDA_VISIBILITY_PRESET
                   CUDA_STANDARD CUDA_STANDARD_REQUIRED CUDA_RUNTIME_LIBRARY)
    get_target_property(value ${library} ${property})
    if(NOT value MATCHES "-NOTFOUND$")
      set_property(TARGET ${objects} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  get_target_property(links ${library} LINK_LIBRARIES)
  # The objects need what those libraries bring to a compile (include folders).
  target_link_libraries(${objects} PRIVATE ${links})
  set_property(TARGET ${library} PROPERTY SOURCES $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${library} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

  add_library(${internal} STATIC $<TARGET_OBJECTS:${objects}>)
  target_link_libraries(${internal} PUBLIC ${links})
  target_include_directories(${internal} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  set_target_properties(${internal} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endfunction()
