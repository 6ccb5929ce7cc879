# Warnings for every target of the project, and the float discipline that keeps
# results identical between paths (no fused multiply-add, no fast-math).
function(korvohdr_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -ffp-contract=off>)
endfunction()
