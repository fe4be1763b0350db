# The vector-kernel checker (simd_tests): the portable twins live in the
# codec and the libraries below it; the outside oracles are libavcodec's
# DCTs (libavcodec-dev) and OpenSSL's AES (libssl-dev), both installed by
# scripts/setup.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KLV_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_package(OpenSSL REQUIRED)
target_link_libraries(simd_tests PRIVATE codec PkgConfig::KLV_AVCODEC OpenSSL::Crypto)

# The installation checks once more with the start-up's processor query
# narrowed through the environment to each rung of the ladder (portable
# only, SSE only, SSE2): the start-up then installs the narrowed set. (The
# kernel checks themselves walk the ladder inside every run.)
foreach(rung IN ITEMS "none|0" "sse|0x2" "sse2|0x6")
  string(REPLACE "|" ";" parts "${rung}")
  list(GET parts 0 name)
  list(GET parts 1 mask)
  add_test(NAME simd_tests_cpu_${name} COMMAND simd_tests --gtest_brief=1 --gtest_filter=Installation.*)
  set_tests_properties(simd_tests_cpu_${name} PROPERTIES
    ENVIRONMENT "KELVARINE_CPU_MASK=${mask};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} TIMEOUT 300)
endforeach()
