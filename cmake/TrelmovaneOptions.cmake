# Per-target build settings: warnings and sanitizers are applied to our own
# targets only, never through global flags.

function(trelmovane_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wconversion -Wno-sign-conversion)
endfunction()

function(trelmovane_enable_sanitizers target)
  if(TRELMOVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                             -fno-sanitize-recover=all
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Coverage instrumentation for libFuzzer, on the library the targets link.
# Undefined behaviour stops the run, so that the fuzzer keeps the input.
function(trelmovane_enable_fuzzing target)
  if(TRELMOVANE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(trelmovane_target_defaults target)
  trelmovane_set_warnings(${target})
  trelmovane_enable_sanitizers(${target})
  trelmovane_enable_fuzzing(${target})
endfunction()
