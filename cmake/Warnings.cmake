# Warning flags for the project's own targets (applied PRIVATE).
function(qfx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual)
  if(QFX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
