// The 360 transform on OpenCL (PoCL's CPU device): initialisation and its
// messages, the program source and its scrambled copy, byte equality with
// the processor path on ffmpeg's test pattern, and the processor map taking
// over after every kind of failure.
#include "image/opencl_transform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/converters.h"
#include "image/fisheye_map.h"
#include "log_capture.h"
#include "oracle_tools.h"
#include "picture_oracle.h"
#include "restore_value.h"

// The OpenCL implementation (PoCL and the LLVM it compiles with) keeps
// compiler state for the life of the process; only its own allocations are
// exempt from the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM\n"; }

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH, kChroma = kLuma / 4;
const std::string kProgram = std::string(KLV_TEST_SOURCE_DIR) + "/../../src/image/YUV420_FY_2_EQUI.cl";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Picture420 {
  Picture420() : y(kLuma, 0x33), u(kChroma, 0x44), v(kChroma, 0x55) {}
  klv_test::ExactBuffer y, u, v;
  bool operator==(const Picture420& o) const {
    return y.Copy() == o.y.Copy() && u.Copy() == o.u.Copy() && v.Copy() == o.v.Copy();
  }
};

// The processor path: unpack, then the sliced remap over the whole picture.
void ProcessorReference(const std::vector<uint8_t>& uyvy, Picture420& out) {
  std::vector<uint8_t> frame = uyvy;
  klv_test::Planes planar = klv_test::Planes::For420(kW, kH);
  C_UYVYToYUV420(frame.data(), planar.y.data(), planar.u.data(), planar.v.data(), kW, kH, kW, kH, 2 * kW);
  C_YUV420_FY_2_EQUI_SLICED(planar.y.data(), planar.u.data(), planar.v.data(), out.y.data(), out.u.data(),
                            out.v.data(), 0, kH, 0, 0, 0, 0);
}

// One frame as the capture conversion runs it: the transform, then eight
// slices (even row counts) read back from their own threads, then the
// completion.
void TransformInSlices(const std::vector<uint8_t>& uyvy, Picture420& out) {
  ASSERT_EQ(0, OclUYYVDeFish(uyvy.data(), kW, kH, 2 * kW));
  std::vector<std::thread> slices;
  for (int s = 0; s < 8; ++s) {
    const int first = s * 136;
    const int rows = s == 7 ? kH - first : 136;
    slices.emplace_back([&out, first, rows] {
      OclReadDeFish(out.y.data() + static_cast<size_t>(first) * kW, out.u.data() + static_cast<size_t>(first / 2) * (kW / 2),
                    out.v.data() + static_cast<size_t>(first / 2) * (kW / 2), first, rows);
    });
  }
  for (std::thread& t : slices) t.join();
  ASSERT_EQ(0, OclCleanDeFish());
}

// A working folder "run" with a resources folder beside it, as the encoder
// runs from its own folder; the log is captured meanwhile.
class OpenCLTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    ConverterKernelsInit(0);
    FisheyeKernelsInit(0);
    use_gpu = 0;
    cl_NameStr = nullptr;
    ASSERT_TRUE(log_.started());
    root_ = folder_.File("");
    ASSERT_EQ(0, mkdir((root_ + "run").c_str(), 0700));
    ASSERT_EQ(0, mkdir((root_ + "Resources").c_str(), 0700));
    ASSERT_EQ(0, chdir((root_ + "run").c_str()));
  }
  void TearDown() override {
    ClearOpenCL();
    OclPretendGpuForTesting(0);
    use_gpu = 1;
  }
  void InstallProgram(const std::string& text) { WriteText(root_ + "run/YUV420_FY_2_EQUI.cl", text); }
  std::string Log() { return log_.Stop(); }

  static std::vector<uint8_t> Pattern() { return klv_test::TestPattern(kW, kH, "uyvy422"); }

  LogCapture log_;
  klv_test::TempFolder folder_;
  std::string root_;
};

TEST(OpenCLPlatform, ClinfoListsThePoclDevice) {
  KLV_REQUIRE_TOOL("clinfo");
  const std::vector<uint8_t> out = klv_test::CommandOutput("clinfo -l");
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("Portable Computing Language"), std::string::npos) << text;
  EXPECT_NE(text.find("Device #0"), std::string::npos) << text;
}

TEST_F(OpenCLTransform, InitialisesOnTheCpuDeviceWithEitherSetting) {
  InstallProgram(ReadText(kProgram));
  EXPECT_EQ(0, InitOpenCL());
  EXPECT_TRUE(OclTransformActive());
  EXPECT_EQ(OclLiveHandleCount(), 18);
  EXPECT_EQ(UseSourceCLCode, 1);
  // The plain source was read and its scrambled copy written beside it.
  const std::string copy = ReadText(root_ + "Resources/eb64");
  ASSERT_EQ(copy.size(), ReadText(kProgram).size());
  EXPECT_NE(copy, ReadText(kProgram));
  EXPECT_EQ(0, ClearOpenCL());
  EXPECT_EQ(OclLiveHandleCount(), 0);
  EXPECT_FALSE(OclTransformActive());

  // No GPU here: the GPU setting falls back to the CPU device; with no
  // precompiled program for it the scrambled copy is what is built now
  // (the plain file is gone).
  ASSERT_EQ(0, unlink((root_ + "run/YUV420_FY_2_EQUI.cl").c_str()));
  use_gpu = 1;
  EXPECT_EQ(0, InitOpenCL());
  EXPECT_EQ(UseSourceCLCode, 0);
  EXPECT_TRUE(OclTransformActive());
  const std::string text = Log();
  EXPECT_EQ(CountOccurrences(text, "Initializing OpenCL"), 2u) << text;
  EXPECT_EQ(CountOccurrences(text, "SELECTED CPU Device: id="), 2u) << text;
  EXPECT_EQ(CountOccurrences(text, "Generate fisheye lensmap"), 2u) << text;
  EXPECT_EQ(CountOccurrences(text, "Generate fisheye done"), 2u) << text;
  EXPECT_NE(text.find("Using CL file from YUV420_FY_2_EQUI.cl"), std::string::npos) << text;
  EXPECT_NE(text.find("Using CL file from ../Resources/eb64"), std::string::npos) << text;
  EXPECT_NE(text.find("---- Listing all OpenCL devices ------"), std::string::npos) << text;
  EXPECT_NE(text.find("CPU:"), std::string::npos) << text;
  EXPECT_NE(text.find("--- OpenCL kernel Build log ---"), std::string::npos) << text;
}

// The precompiled program file by the selected device's kind.
TEST(OpenCLPrecompiled, FileNameByDeviceKind) {
  EXPECT_STREQ(OclPrecompiledProgramPath(true, 64), "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.gpu_64.bc");
  EXPECT_STREQ(OclPrecompiledProgramPath(true, 32), "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.gpu_32.bc");
  EXPECT_STREQ(OclPrecompiledProgramPath(true, 16), "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.gpu_32.bc");
  EXPECT_STREQ(OclPrecompiledProgramPath(false, 64), "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.x86_64.bc");
  EXPECT_STREQ(OclPrecompiledProgramPath(false, 32), "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.x86_64.bc");
}

// use_gpu 1: the program comes from the precompiled file of the device's
// kind and no source file is opened. The file is the binary the platform
// gives for a program built from source; loaded, it transforms a frame to
// the same bytes as the source-built program (and the processor path). No
// GPU here: PoCL's CPU device loads the CPU file, and, taken for a GPU of
// 64 or 32 address bits, the GPU files.
TEST_F(OpenCLTransform, PrecompiledProgramGivesTheSourceBuiltResult) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> uyvy = Pattern();
  Picture420 reference, fromSource;
  ProcessorReference(uyvy, reference);
  InstallProgram(ReadText(kProgram));
  ASSERT_EQ(0, InitOpenCL());
  TransformInSlices(uyvy, fromSource);
  EXPECT_TRUE(fromSource == reference);
  ASSERT_EQ(0, mkdir((root_ + "Resources/OpenCL").c_str(), 0700));
  const std::string cpuFile = root_ + "run/" + OclPrecompiledProgramPath(false, 64);
  ASSERT_EQ(0, OclSaveProgramBinary(OclPrecompiledProgramPath(false, 64)));
  const std::string binary = ReadText(cpuFile);
  ASSERT_FALSE(binary.empty());
  EXPECT_NE(binary, ReadText(kProgram));
  ASSERT_EQ(0, ClearOpenCL());
  EXPECT_EQ(1, OclSaveProgramBinary("anywhere")) << "no program, no file";
  // No source left to open.
  ASSERT_EQ(0, unlink((root_ + "run/YUV420_FY_2_EQUI.cl").c_str()));
  ASSERT_EQ(0, unlink((root_ + "Resources/eb64").c_str()));

  use_gpu = 1;
  struct Kind {
    int pretendBits;  // 0: the device as it is (a CPU)
    bool gpu;
    int bits;
  };
  for (const Kind& kind : {Kind{0, false, 64}, Kind{64, true, 64}, Kind{32, true, 32}}) {
    const std::string file = root_ + "run/" + OclPrecompiledProgramPath(kind.gpu, kind.bits);
    if (kind.gpu) WriteText(file, binary);
    OclPretendGpuForTesting(kind.pretendBits);
    ASSERT_EQ(0, InitOpenCL()) << file;
    EXPECT_EQ(UseSourceCLCode, 0);
    Picture420 fromBinary;
    TransformInSlices(uyvy, fromBinary);
    EXPECT_TRUE(fromBinary == fromSource) << file;
    ClearOpenCL();
    if (kind.gpu) {
      ASSERT_EQ(0, unlink(file.c_str()));
    }
  }
  OclPretendGpuForTesting(0);
  // Only the first start read and compiled the source.
  const std::string text = Log();
  EXPECT_EQ(CountOccurrences(text, "Using CL file from"), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "compiling kernel"), 1u) << text;
  for (const char* name : {"x86_64", "gpu_64", "gpu_32"}) {
    EXPECT_NE(text.find(std::string("name: ../Resources/OpenCL/YUV420_FY_2_EQUI.cl.") + name + ".bc"),
              std::string::npos)
        << text;
  }
}

// A precompiled file that is missing, or that the platform refuses (made
// for another device or driver), leaves the program to the source.
TEST_F(OpenCLTransform, MissingOrRefusedPrecompiledProgramIsBuiltFromSource) {
  InstallProgram(ReadText(kProgram));
  use_gpu = 1;
  EXPECT_EQ(0, InitOpenCL());
  EXPECT_TRUE(OclTransformActive());
  ClearOpenCL();
  ASSERT_EQ(0, mkdir((root_ + "Resources/OpenCL").c_str(), 0700));
  WriteText(root_ + "run/" + OclPrecompiledProgramPath(false, 64), "not a program binary");
  EXPECT_EQ(0, InitOpenCL());
  EXPECT_TRUE(OclTransformActive());
  const std::string text = Log();
  EXPECT_NE(text.find("No precompiled OpenCL program ../Resources/OpenCL/YUV420_FY_2_EQUI.cl.x86_64.bc: building "
                      "from source"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Precompiled OpenCL program ../Resources/OpenCL/YUV420_FY_2_EQUI.cl.x86_64.bc not usable"),
            std::string::npos)
      << text;
  EXPECT_EQ(CountOccurrences(text, "compiling kernel"), 2u) << text;
}

// The planar entry points over the whole picture: the device's unpacking
// read back equals the processor's, and the transform fed from planes,
// into other planes or in place, equals the processor path.
TEST_F(OpenCLTransform, PlanarEntryPointsMatchTheProcessorPath) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> uyvy = Pattern();
  ASSERT_EQ(uyvy.size(), 2 * kLuma);
  std::vector<uint8_t> frame = uyvy;
  Picture420 planar;
  C_UYVYToYUV420(frame.data(), planar.y.data(), planar.u.data(), planar.v.data(), kW, kH, kW, kH, 2 * kW);
  Picture420 reference;
  ProcessorReference(uyvy, reference);
  InstallProgram(ReadText(kProgram));
  ASSERT_EQ(0, InitOpenCL());

  {
    // The read waits for its data only when BLOCK_RW asks it to.
    RestoreValue<int> keepBlocking(BLOCK_RW);
    BLOCK_RW = 1;
    Picture420 unpacked;
    ASSERT_EQ(0, ConvertUYVYtoOCL420(uyvy.data(), kW, kH, 2 * kW));
    ASSERT_EQ(0, ReadUYVYtoOCL420(unpacked.y.data(), unpacked.u.data(), unpacked.v.data(), 0, kH));
    EXPECT_EQ(unpacked.y.Copy(), planar.y.Copy());
    EXPECT_EQ(unpacked.u.Copy(), planar.u.Copy());
    EXPECT_EQ(unpacked.v.Copy(), planar.v.Copy());
  }

  Picture420 fed;
  ASSERT_EQ(0, FeedFishEyeRicoh(planar.y.data(), planar.u.data(), planar.v.data()));
  ASSERT_EQ(0, ExecuteFishEyeRicoh(fed.y.data(), fed.u.data(), fed.v.data(), 0, kH));
  EXPECT_EQ(fed.y.Copy(), reference.y.Copy());
  EXPECT_EQ(fed.u.Copy(), reference.u.Copy());
  EXPECT_EQ(fed.v.Copy(), reference.v.Copy());

  ASSERT_EQ(0, OclYUVDeFish(planar.y.data(), planar.u.data(), planar.v.data(), kW, kH));
  EXPECT_EQ(planar.y.Copy(), reference.y.Copy());
  EXPECT_EQ(planar.u.Copy(), reference.u.Copy());
  EXPECT_EQ(planar.v.Copy(), reference.v.Copy());
}

TEST_F(OpenCLTransform, ResultEqualsTheProcessorPathByteForByte) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> uyvy = Pattern();
  ASSERT_EQ(uyvy.size(), 2 * kLuma);
  Picture420 reference;
  ProcessorReference(uyvy, reference);
  InstallProgram(ReadText(kProgram));
  ASSERT_EQ(0, InitOpenCL());
  for (int frame = 0; frame < 2; ++frame) {
    Picture420 device;
    TransformInSlices(uyvy, device);
    EXPECT_EQ(device.y.Copy(), reference.y.Copy()) << "frame " << frame;
    EXPECT_EQ(device.u.Copy(), reference.u.Copy()) << "frame " << frame;
    EXPECT_EQ(device.v.Copy(), reference.v.Copy()) << "frame " << frame;
  }
  // Noise: no two neighbours alike, so every map entry shows.
  std::vector<uint8_t> noise(uyvy.size());
  uint32_t seed = 12345;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  Picture420 noiseReference, device;
  ProcessorReference(noise, noiseReference);
  TransformInSlices(noise, device);
  EXPECT_EQ(device.y.Copy(), noiseReference.y.Copy()) << "noise";
  EXPECT_EQ(device.u.Copy(), noiseReference.u.Copy()) << "noise";
  EXPECT_EQ(device.v.Copy(), noiseReference.v.Copy()) << "noise";
  EXPECT_TRUE(OclTransformActive());
  EXPECT_EQ(Log().find("runs on the processor"), std::string::npos);
}

TEST_F(OpenCLTransform, MissingProgramGivesOneAndTheProcessorPathRuns) {
  KLV_REQUIRE_TOOL("ffmpeg");
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, InitOpenCL());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load kernel.\n");
  EXPECT_EQ(OclLiveHandleCount(), 0);
  const std::vector<uint8_t> uyvy = Pattern();
  Picture420 reference, out;
  ProcessorReference(uyvy, reference);
  TransformInSlices(uyvy, out);
  EXPECT_TRUE(out == reference);
  const std::string text = Log();
  EXPECT_NE(text.find("No OpenCL program: the 360 transform runs on the processor"), std::string::npos) << text;
}

TEST_F(OpenCLTransform, RenamedKernelGivesThreeAndReleasesEverything) {
  std::string program = ReadText(kProgram);
  const std::string name = "__kernel void k_fisheye_uv(";
  const size_t at = program.find(name);
  ASSERT_NE(at, std::string::npos);
  program.replace(at, name.size(), "__kernel void k_fisheye_uv_renamed(");
  InstallProgram(program);
  EXPECT_EQ(3, InitOpenCL());
  EXPECT_EQ(OclLiveHandleCount(), 0);
  EXPECT_FALSE(OclTransformActive());
  const std::string text = Log();
  EXPECT_NE(text.find("clCreateKernel error k_fisheye_uv -46"), std::string::npos) << text;
  EXPECT_EQ(text.find("clCreateKernel error k_UYVY2420"), std::string::npos) << text;
}

TEST_F(OpenCLTransform, DeviceNameFilterThatMatchesNothingGivesTwo) {
  InstallProgram(ReadText(kProgram));
  cl_NameStr = "NoSuchOpenCLDevice";
  EXPECT_EQ(2, InitOpenCL());
  cl_NameStr = nullptr;
  EXPECT_EQ(OclLiveHandleCount(), 0);
  const std::string text = Log();
  EXPECT_NE(text.find("No OpenCL devices matching NoSuchOpenCLDevice found"), std::string::npos) << text;
  EXPECT_NE(text.find("No OpenCL device: the 360 transform runs on the processor"), std::string::npos) << text;
}

TEST_F(OpenCLTransform, ProgramThatDoesNotBuildGivesFive) {
  InstallProgram(ReadText(kProgram) + "\n__kernel void broken( { }\n");
  EXPECT_EQ(5, InitOpenCL());
  EXPECT_EQ(OclLiveHandleCount(), 0);
  const std::string text = Log();
  EXPECT_NE(text.find("clBuildProgram error -11"), std::string::npos) << text;
}

// Fault: an OpenCL failure at any step of a frame used to leave the slices
// with stale planes and the handles in use. Now the frame comes from the
// processor map and every handle is released.
TEST_F(OpenCLTransform, FailureAtAnyStepHandsTheFrameToTheProcessorMap) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const std::vector<uint8_t> uyvy = Pattern();
  Picture420 reference;
  ProcessorReference(uyvy, reference);
  InstallProgram(ReadText(kProgram));
  struct Case {
    OclStep step;
    const char* message;
  };
  const Case cases[] = {{OclStep::kUpload, "OpenCL conversion failed (-5)"},
                        {OclStep::kConvert, "OpenCL conversion failed (-5)"},
                        {OclStep::kTransform, "OpenCL transform failed (-5)"},
                        {OclStep::kRead, "OpenCL read-back failed (-5)"},
                        {OclStep::kFinish, "OpenCL completion failed (-5)"}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, InitOpenCL());
    OclFailNextForTesting(c.step);
    Picture420 first, second;
    TransformInSlices(uyvy, first);
    EXPECT_TRUE(first == reference) << c.message;
    EXPECT_EQ(OclLiveHandleCount(), 0) << c.message;
    EXPECT_FALSE(OclTransformActive()) << c.message;
    // Later frames stay on the processor.
    TransformInSlices(uyvy, second);
    EXPECT_TRUE(second == reference) << c.message;
  }
  const std::string text = Log();
  for (const Case& c : cases) EXPECT_NE(text.find(c.message), std::string::npos) << c.message << "\n" << text;
  EXPECT_EQ(CountOccurrences(text, "OpenCL released: the 360 transform runs on the processor"), 5u) << text;
}

TEST_F(OpenCLTransform, FramesOfAnotherSizeOrRowsOutsideArePassedOver) {
  InstallProgram(ReadText(kProgram));
  ASSERT_EQ(0, InitOpenCL());
  std::vector<uint8_t> small(1280 * 720 * 2, 50);
  Picture420 out;
  EXPECT_EQ(0, OclUYYVDeFish(small.data(), 1280, 720, 2560));
  EXPECT_EQ(0, OclReadDeFish(out.y.data(), out.u.data(), out.v.data(), 0, 136));
  EXPECT_EQ(0, OclCleanDeFish());
  EXPECT_EQ(out.y.Copy(), std::vector<uint8_t>(kLuma, 0x33));
  EXPECT_EQ(0, OclReadDeFish(out.y.data(), out.u.data(), out.v.data(), 1000, 100));
  const std::string text = Log();
  EXPECT_NE(text.find("360 transform: a 1280x720 frame with stride 2560 is not a 1920x1080 fisheye frame"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("360 transform: rows 1000..1099 cannot be read back"), std::string::npos) << text;
}

// Without any OpenCL platform (an empty vendor folder for the ICD loader,
// in a fresh process) InitOpenCL reports the missing device and frames are
// produced by the processor map.
TEST(OpenCLWithoutPlatform, ProcessorPathRunsAndSaysSo) {
  KLV_REQUIRE_TOOL("ffmpeg");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> uyvy = klv_test::TestPattern(kW, kH, "uyvy422");
  ASSERT_EQ(uyvy.size(), 2 * kLuma);
  Picture420 reference;
  ProcessorReference(uyvy, reference);
  klv_test::TempFolder folder;
  const std::string vendors = folder.File("vendors");
  ASSERT_EQ(0, mkdir(vendors.c_str(), 0700));
  const std::string program = folder.File("YUV420_FY_2_EQUI.cl");
  WriteText(program, ReadText(kProgram));
  EXPECT_EXIT(
      {
        setenv("OCL_ICD_VENDORS", vendors.c_str(), 1);
        if (chdir(folder.File("").c_str()) != 0) std::_Exit(9);
        use_gpu = 1;
        const int result = InitOpenCL();
        std::fprintf(stderr, "result %d handles %d\n", result, OclLiveHandleCount());
        Picture420 out;
        TransformInSlices(uyvy, out);
        std::fprintf(stderr, "frame %s\n", out == reference ? "matches" : "differs");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "result 2 handles 0\n(.|\n)*frame matches");
}

}  // namespace
