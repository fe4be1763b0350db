# bench_simd times each vector kernel beside its portable twin and beside
# outside anchors: FFmpeg's SIMD DCTs (libavcodec), OpenSSL's AES-NI
# AES-128-CBC (libcrypto), and plain intrinsic loops written here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KLV_BENCH_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_simd PRIVATE codec PkgConfig::KLV_BENCH_AVCODEC OpenSSL::Crypto)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/erasure_bench.cpp PROPERTIES COMPILE_OPTIONS "-mssse3")
