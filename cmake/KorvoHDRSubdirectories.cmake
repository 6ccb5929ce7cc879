# korvohdr_add_owned_subdirectories()
# Adds every folder below the current source folder that has a CMakeLists.txt,
# so that each test or benchmark folder registers itself. A folder with its own
# CMakeLists.txt owns everything below it (fixture projects of its tests
# included): only the top-most lists are added.
function(korvohdr_add_owned_subdirectories)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    get_filename_component(parent ${dir} DIRECTORY)
    set(nested FALSE)
    while(NOT parent STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      if(EXISTS ${parent}/CMakeLists.txt)
        set(nested TRUE)
      endif()
      get_filename_component(parent ${parent} DIRECTORY)
    endwhile()
    if(NOT nested)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
