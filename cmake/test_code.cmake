# How test code is compiled. The suites' own files (and the helper programs they start) are built
# for a short build rather than for fast code: what they exercise is the program's libraries,
# compiled as the flavour says. Most of a test file's compile time goes to the template instances
# of GoogleTest, nlohmann/json and fmt, which every file of a suite repeats, so each suite is
# compiled as one translation unit; and its code is optimised lightly, with line tables only.
set(KYV_TEST_CODE_FLAGS -O1 -g1 CACHE STRING "Compiler flags of test code (after the flavour's own)")

function(kyv_test_code target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${target} PRIVATE ${KYV_TEST_CODE_FLAGS})
endfunction()
