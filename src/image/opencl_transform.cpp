// The 360 transform on an OpenCL device (host side), with the processor
// map standing in whenever the device path is not usable.
#include "image/opencl_transform.h"

#ifndef CL_TARGET_OPENCL_VERSION
// It has to precede the include of CL/cl.h, which reads it to choose the API level. At 1.2,
// clCreateCommandQueue, used below, is not yet a deprecated call.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "image/converters.h"
#include "image/fisheye_map.h"

// Nonzero makes InitOpenCL look for a GPU on every platform and try a precompiled program first; 0
// makes it take a CPU device and build from source. It is read during InitOpenCL, so a change has
// no effect until the next call.
int use_gpu = 1;
// Overwritten by each InitOpenCL from use_gpu, so a value set beforehand is lost.
int UseSourceCLCode = 0;
int ListOpenCLDevices = 1;
// Null accepts any device. Otherwise a device passes when this text occurs, case included, in its
// name or its vendor string.
const char* cl_NameStr = nullptr;
// Status of the most recent OpenCL step. The slice threads all write it through Failed, so one
// thread's success can replace another's error; this is why a failed read keeps its own copy in
// readStatus.
std::atomic<int> ocl_ret{0};
// Nonzero makes the plane transfers that consult it wait for completion. With 0 the host memory
// belongs to the queue until a clFinish.
int BLOCK_RW = 0;
// LoadSource compares paths with this text to recognise the scrambled copy and also writes the
// copy here, so it has to stay equal to the first entry of kSourcePaths.
const char* fileName0 = "../Resources/eb64";

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Two bytes per pixel: 1920 x 1080 x 2. The luma plane is 1920 x 1080 bytes and each chroma plane
// 960 x 540, so a planar picture takes 3110400 bytes.
constexpr size_t kUyvyBytes = 4147200;
constexpr size_t kLumaBytes = 2073600;
constexpr size_t kChromaBytes = 518400;
// Allocation size of the device's lens map. It must not drop below the 2160 x 1920 x 2 values of
// two bytes, 16588800 bytes, that InitOpenCL writes into it.
constexpr size_t kMapBytes = 67461120;
// Low eight bits of (offset + this) are XORed into each byte of the copy.
constexpr unsigned kScrambleStart = 0x5A;

// Program sources in the order they are tried, relative to the working
// folder (the application's own folder). The last entry is the resources
// folder beside the program's folder, where the build installs the source.
const char* const kSourcePaths[] = {
    "../Resources/eb64",
    "/SourceRelease/broadband_codec/Nortavex/YUV420_FY_2_EQUI.cl",
    "c:/kelvarine/YUV420_FY_2_EQUI.cl",
    "/Kelvarine/YUV420_FY_2_EQUI.cl",
    "YUV420_FY_2_EQUI.cl",
    "../Resources/YUV420_FY_2_EQUI.cl",
};

// Precompiled programs by device kind, relative to the working folder.
const char* const kProgramGpu64 = "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.gpu_64.bc";
const char* const kProgramGpu32 = "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.gpu_32.bc";
const char* const kProgramCpu = "../Resources/OpenCL/YUV420_FY_2_EQUI.cl.x86_64.bc";

// Tests: the selected device taken for a GPU of this address width (0: as
// it reports itself).
std::atomic<int> pretendGpuBits{0};

// ClearOpenCL leaves this as it is, so a later InitOpenCL with use_gpu 0 begins its CPU search on
// the platform a previous GPU search settled on.
cl_platform_id ocl_platform_id = nullptr;
cl_device_id ocl_device_id = nullptr;
cl_uint ocl_ret_num_devices = 0;
cl_context ocl_context = nullptr;
cl_command_queue ocl_command_queue = nullptr;
cl_program ocl_program = nullptr;

// Arguments are stored in the kernel object itself, so setting them and enqueuing the kernel must
// not be interleaved between two threads using the same kernel.
cl_kernel k_fisheye_genmap = nullptr;
cl_kernel ocl_kernel_fisheye_yleft = nullptr;
cl_kernel ocl_kernel_fisheye_yright_l = nullptr;
cl_kernel ocl_kernel_fisheye_yright_r = nullptr;
cl_kernel ocl_kernel_fisheye_yblend = nullptr;
cl_kernel ocl_kernel_fisheye_uv = nullptr;
cl_kernel ocl_kernel_uyvy = nullptr;

// Data moves from ocl_src_uyvy through the conversion kernel into the three source planes, then
// through the transform kernels into the three destination planes. Planar callers skip the first
// stage and write the source planes directly.
cl_mem ocl_src_uyvy = nullptr;
cl_mem ocl_src_y = nullptr;
cl_mem ocl_src_u = nullptr;
cl_mem ocl_src_v = nullptr;
cl_mem ocl_dst_y = nullptr;
cl_mem ocl_dst_u = nullptr;
cl_mem ocl_dst_v = nullptr;
cl_mem ocl_map = nullptr;

// Frames go to the device while this is set.
std::atomic<bool> active{false};
// The current frame's result lies in the host planes below (processor map).
std::atomic<bool> resultOnHost{false};
// A read of the current frame could not be enqueued (and its status).
std::atomic<bool> readFailed{false};
// Written before readFailed is set, so a thread that sees the flag also sees the matching status.
std::atomic<int> readStatus{0};
// The processor map's switch-over has been logged since the last InitOpenCL.
std::atomic<bool> processorReported{false};
// The OclStep whose next check is to fail, as an integer; -1 when none is armed.
std::atomic<int> failNext{-1};

// One slice's request. The pointers address the slice's own first row, not the start of the plane,
// and must stay valid until OclCleanDeFish, which may still write through them.
struct PendingRead {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int firstRow;
  int rows;
};

// Guards the frame's state shared by the slice threads: the pending reads,
// the remembered frame and the host planes of the processor map.
std::mutex frameLock;
std::vector<PendingRead> pending;
// Borrowed, not copied. The frame memory has to outlive OclCleanDeFish, because a late device
// failure makes the processor map read it again. Null means there is no frame to read back.
const uint8_t* currentFrame = nullptr;
std::vector<uint8_t> hostSource;  // planar 4:2:0 source
std::vector<uint8_t> hostResult;  // planar 4:2:0 equirectangular picture

// Records the status in ocl_ret and tells whether it is an error. An armed test failure replaces
// the status once and disarms itself; the real command has already been issued by then, so work
// may still be in the queue after a simulated failure.
bool Failed(cl_int status, OclStep step) {
  if (failNext.load() == static_cast<int>(step)) {
    failNext.store(-1);
    status = CL_OUT_OF_RESOURCES;
  }
  ocl_ret = status;
  return status != CL_SUCCESS;
}

const char* StepName(OclStep step) {
  switch (step) {
    case OclStep::kUpload:
      return "upload";
    case OclStep::kConvert:
      return "conversion";
    case OclStep::kTransform:
      return "transform";
    case OclStep::kRead:
      return "read-back";
    case OclStep::kFinish:
      return "completion";
  }
  return "?";
}

void ReportProcessor(const char* why) {
  // The exchange lets one caller log and silences the rest until the flag is reset, so a long run
  // on the processor does not log once per frame.
  if (!processorReported.exchange(true)) PrintLogEcho("%s: the 360 transform runs on the processor", why);
}

// Releases everything and leaves the device path after a failure.
void GiveUpDevice(OclStep step) {
  PrintLogEcho("OpenCL %s failed (%d)", StepName(step), ocl_ret.load());
  ClearOpenCL();
  // Reset so that the switch-over is logged again even if an earlier one was. ReportProcessor sets
  // it straight back, which keeps the following frames quiet.
  processorReported.store(false);
  ReportProcessor("OpenCL released");
}

// The processor map of one frame into hostResult; caller holds frameLock.
void ProcessorTransformLocked(const uint8_t* frame) {
  // The sizes are the same for every frame, so memory is allocated for the first frame and reused
  // after that.
  hostSource.resize(kLumaBytes + 2 * kChromaBytes);
  hostResult.resize(kLumaBytes + 2 * kChromaBytes);
  uint8_t* sy = hostSource.data();
  // The device's unpacking takes each line pair's chroma from its upper
  // line, as the portable converter does (the vector one averages the pair).
  C_UYVYToYUV420(const_cast<uint8_t*>(frame), sy, sy + kLumaBytes, sy + kLumaBytes + kChromaBytes, kWidth, kHeight,
               kWidth, kHeight, 2 * kWidth);
  uint8_t* dy = hostResult.data();
  YUV420_FY_2_EQUI_SLICED(sy, sy + kLumaBytes, sy + kLumaBytes + kChromaBytes, dy, dy + kLumaBytes,
                          dy + kLumaBytes + kChromaBytes, 0, kHeight, 0, 0, 0, 0);
}

void CopyFromHostLocked(const PendingRead& r) {
  const uint8_t* y = hostResult.data();
  const uint8_t* u = y + kLumaBytes;
  const uint8_t* v = u + kChromaBytes;
  std::memcpy(r.y, y + static_cast<size_t>(r.firstRow) * kWidth, static_cast<size_t>(r.rows) * kWidth);
  // Two luma rows share one chroma row of 960 bytes. For firstRow 540 and rows 540 the luma copy
  // starts at 540 x 1920 = 1036800, and the chroma copies start at 270 x 960 = 259200 and take 540
  // x 480 = 259200 bytes, the lower half of each plane.
  const size_t chromaOffset = static_cast<size_t>(r.firstRow / 2) * (kWidth / 2);
  const size_t chromaBytes = static_cast<size_t>(r.rows) * (kWidth / 4);
  std::memcpy(r.u, u + chromaOffset, chromaBytes);
  std::memcpy(r.v, v + chromaOffset, chromaBytes);
}

std::string DeviceText(cl_device_id device, cl_device_info what) {
  // Zero-filled and offered to the driver one byte short, so the text is terminated whatever is
  // written. A property too long for it makes the query fail, and the result is then normally
  // empty.
  char text[128] = {};
  clGetDeviceInfo(device, what, sizeof text - 1, text, nullptr);
  return text;
}

void PrintDevice(cl_device_id device) {
  PrintLogEcho("%s : %s, %s %s\n", DeviceText(device, CL_DEVICE_VENDOR).c_str(),
               DeviceText(device, CL_DEVICE_NAME).c_str(), DeviceText(device, CL_DEVICE_VERSION).c_str(),
               DeviceText(device, CL_DEVICE_PROFILE).c_str());
}

// One device of the type on the platform, subject to the name filter.
cl_device_id FirstDevice(cl_platform_id platform, cl_device_type type, cl_uint* count) {
  cl_device_id device = nullptr;
  *count = 0;
  // One entry is requested, but count receives the number of devices of the type on the platform,
  // so it can exceed 1 while a single device is returned.
  ocl_ret = clGetDeviceIDs(platform, type, 1, &device, count);
  if (ocl_ret != CL_SUCCESS || *count == 0) {
    *count = 0;
    return nullptr;
  }
  // The filter is applied to that first device alone. A rejection zeroes the count, which callers
  // take as no device here and move on.
  if (cl_NameStr != nullptr && match_device_info(device, cl_NameStr) == 0) {
    *count = 0;
    return nullptr;
  }
  return device;
}

// Reads the program source: the first path of the search order that opens.
// Returns the path, or null when none opens.
const char* LoadSource(std::string* text) {
  for (const char* path : kSourcePaths) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) continue;
    PrintLogEcho("Using CL file from %s\n", path);
    struct stat info {};
    // A failed fstat or an empty file gives n = 0; the read below then takes at most one byte.
    const size_t n = fstat(fileno(file), &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    // Two bytes more than the file: one lets the read notice a file longer than reported, the
    // other stays zero as a terminator.
    std::vector<char> buffer(n + 2, 0);
    const size_t got = std::fread(buffer.data(), 1, n + 1, file);
    std::fclose(file);
    const bool scrambled = std::strcmp(path, fileName0) == 0;
    if (scrambled) {
      // The key depends on the position alone, so the same XOR scrambles and restores: byte 0 uses
      // 0x5A, byte 1 uses 0x5B, and byte 166 uses 0 because 166 + 90 wraps at 256. Changing
      // kScrambleStart makes existing copies unreadable.
      for (size_t k = 0; k < got; ++k) buffer[k] = static_cast<char>(buffer[k] ^ ((k + kScrambleStart) & 0xFF));
    } else if (FILE* copy = std::fopen(fileName0, "wb")) {
      // Later starts read the copy.
      std::vector<char> out(buffer.begin(), buffer.begin() + static_cast<long>(std::min(n, got)));
      // The copy sits first in the search order, so once it exists, edits to the plain source are
      // not picked up until the copy is removed. If it cannot be opened for writing, loading
      // carries on without it.
      for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>(out[k] ^ ((k + kScrambleStart) & 0xFF));
      std::fwrite(out.data(), 1, out.size(), copy);
      std::fclose(copy);
    }
    text->assign(buffer.data(), got);
    return path;
  }
  return nullptr;
}

// The OpenCL runtime may call this from a thread of its own at any time while the context lives,
// so it must not take frameLock or touch the handles.
void CL_CALLBACK ContextMessage(const char* info, const void*, size_t, void*) { PrintLogEcho("OpenCL: %s", info); }

// Clearing the handle is what makes repeated ClearOpenCL calls harmless and lets
// OclLiveHandleCount tell what is still held.
template <typename T>
void Release(T& handle, cl_int (*release)(T)) {
  if (handle != nullptr) release(handle);
  handle = nullptr;
}

// The position in the list is the kernel's argument index, so the order must match the kernel's
// parameters. clSetKernelArg copies the value, which allows pointers to locals. Errors go to
// ocl_ret directly, so simulated failures do not reach this step.
bool SetArgs(cl_kernel kernel, std::initializer_list<std::pair<size_t, const void*>> args) {
  cl_uint index = 0;
  for (const auto& [size, value] : args) {
    ocl_ret = clSetKernelArg(kernel, index++, size, value);
    if (ocl_ret != CL_SUCCESS) return false;
  }
  return true;
}

cl_int Enqueue2D(cl_command_queue queue, cl_kernel kernel, size_t x, size_t y) {
  // OpenCL 1.2 rejects a zero global size. A slice of one row has rows / 2 = 0 chroma rows, which
  // counts as nothing to do rather than as an error.
  if (x == 0 || y == 0) return CL_SUCCESS;
  const size_t global[2] = {x, y};
  return clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
}

// Comparing with kHeight - rows instead of adding the two keeps large arguments from overflowing.
// Zero rows pass, even at firstRow 1080.
bool RowsInPicture(int firstRow, int rows) { return firstRow >= 0 && rows >= 0 && firstRow <= kHeight - rows; }

// Enqueues the reads of rows firstRow .. firstRow + rows - 1 of the three
// planes of a full-width 4:2:0 picture; stops at the first failure.
cl_int ReadPlaneRows(cl_mem py, cl_mem pu, cl_mem pv, cl_bool blocking, int firstRow, int rows, uint8_t* y,
                     uint8_t* u, uint8_t* v) {
  const size_t chromaOffset = static_cast<size_t>(firstRow / 2) * (kWidth / 2);
  const size_t chromaBytes = static_cast<size_t>(rows) * (kWidth / 4);
  // The device offset selects the rows, while y, u and v are written from their first byte. With
  // blocking false the call returns before the data has arrived, so the caller has to finish the
  // queue before using it.
  cl_int status = clEnqueueReadBuffer(ocl_command_queue, py, blocking, static_cast<size_t>(firstRow) * kWidth,
                                      static_cast<size_t>(rows) * kWidth, y, 0, nullptr, nullptr);
  if (status == CL_SUCCESS) {
    status = clEnqueueReadBuffer(ocl_command_queue, pu, blocking, chromaOffset, chromaBytes, u, 0, nullptr, nullptr);
  }
  if (status == CL_SUCCESS) {
    status = clEnqueueReadBuffer(ocl_command_queue, pv, blocking, chromaOffset, chromaBytes, v, 0, nullptr, nullptr);
  }
  return status;
}

// Enqueues the writes of the three source planes from their start; stops
// at the first failure.
cl_int WriteSourcePlanes(cl_bool blocking, size_t lumaBytes, size_t chromaBytes, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v) {
  // A non-blocking write keeps reading y, u and v after the return, so they must stay unchanged
  // until the queue has been finished.
  cl_int status = clEnqueueWriteBuffer(ocl_command_queue, ocl_src_y, blocking, 0, lumaBytes, y, 0, nullptr, nullptr);
  if (status == CL_SUCCESS) {
    status = clEnqueueWriteBuffer(ocl_command_queue, ocl_src_u, blocking, 0, chromaBytes, u, 0, nullptr, nullptr);
  }
  if (status == CL_SUCCESS) {
    status = clEnqueueWriteBuffer(ocl_command_queue, ocl_src_v, blocking, 0, chromaBytes, v, 0, nullptr, nullptr);
  }
  return status;
}

// The whole of a file, or false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  struct stat info {};
  const bool sized = fstat(fileno(file), &info) == 0 && info.st_size > 0;
  if (sized) bytes->resize(static_cast<size_t>(info.st_size));
  // An empty file or a short read counts as failure, so a truncated program is never handed to the
  // driver. The vector may already have been resized by then.
  const bool read = sized && std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  std::fclose(file);
  return read;
}

// Builds ocl_program for the device (no options); the build status.
cl_int BuildForDevice(cl_device_id device) {
  // Without a callback clBuildProgram returns after the build has ended, so the status and the
  // build log can be used at once.
  return clBuildProgram(ocl_program, 1, &device, "", nullptr, nullptr);
}

// The program from the precompiled file of the device's kind, built; false
// (nothing kept) when the file is missing or the platform refuses it.
bool BuildPrecompiled(cl_device_id device, bool gpu) {
  cl_uint bits = 0;
  if (clGetDeviceInfo(device, CL_DEVICE_ADDRESS_BITS, sizeof bits, &bits, nullptr) != CL_SUCCESS || bits == 0) {
    // A device that does not report its address width is treated as 64-bit.
    bits = 64;
  }
  if (pretendGpuBits.load() != 0) {
    gpu = true;
    bits = static_cast<cl_uint>(pretendGpuBits.load());
  }
  const char* path = OclPrecompiledProgramPath(gpu, static_cast<int>(bits));
  std::vector<unsigned char> binary;
  if (!ReadWholeFile(path, &binary)) {
    PrintLogEcho("No precompiled OpenCL program %s: building from source\n", path);
    return false;
  }
  const unsigned char* data = binary.data();
  const size_t length = binary.size();
  cl_int binaryStatus = CL_SUCCESS;
  cl_int status = CL_SUCCESS;
  // There are two results: binaryStatus says whether this device accepts the file, status whether
  // the call itself worked. Either can fail alone, so both are checked.
  ocl_program = clCreateProgramWithBinary(ocl_context, 1, &device, &length, &data, &binaryStatus, &status);
  PrintLogEcho("ocl_program =%p name: %s\n", static_cast<void*>(ocl_program), path);
  // A program made from a binary still has to be built before kernels can be created from it.
  if (ocl_program != nullptr && status == CL_SUCCESS && binaryStatus == CL_SUCCESS) status = BuildForDevice(device);
  if (ocl_program == nullptr || status != CL_SUCCESS || binaryStatus != CL_SUCCESS) {
    ocl_ret = status != CL_SUCCESS ? status : binaryStatus;
    PrintLogEcho("Precompiled OpenCL program %s not usable (%d): building from source\n", path, ocl_ret.load());
    // The source path assigns ocl_program again, so a rejected program left here would be leaked.
    Release(ocl_program, clReleaseProgram);
    return false;
  }
  ocl_ret = CL_SUCCESS;
  return true;
}

}  // namespace

// Turns a step number into the negative result of the lower-level calls, so step 3 returns -3 and
// success stays 0. InitOpenCL and OclSaveProgramBinary use positive codes instead.
int OCLErrorExit(int code) { return -code; }

const char* OclPrecompiledProgramPath(bool gpu, int addressBits) {
  if (!gpu) return kProgramCpu;
  // Any GPU width other than 64 selects the 32-bit file.
  return addressBits == 64 ? kProgramGpu64 : kProgramGpu32;
}

// Returns 0 when written, 1 when no program is loaded, 2 when the driver gives no binary and 3
// when the file cannot be written completely.
int OclSaveProgramBinary(const char* path) {
  if (ocl_program == nullptr) return 1;
  size_t size = 0;
  // The program belongs to one device, so the size query fills a single size_t and the query below
  // takes an array of one pointer.
  if (clGetProgramInfo(ocl_program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) != CL_SUCCESS || size == 0) {
    return 2;
  }
  std::vector<unsigned char> binary(size);
  unsigned char* data = binary.data();
  if (clGetProgramInfo(ocl_program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr) != CL_SUCCESS) return 2;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 3;
  const bool written = std::fwrite(data, 1, size, file) == size;
  // fclose comes first in the condition so that the file is closed even after a short write, and
  // so that an error while flushing also counts.
  return std::fclose(file) == 0 && written ? 0 : 3;
}

// Takes effect when InitOpenCL next tries a precompiled program, so it does nothing while use_gpu
// is 0.
void OclPretendGpuForTesting(int addressBits) { pretendGpuBits.store(addressBits); }

int match_device_info(_cl_device_id* device, const char* text) {
  if (device == nullptr || text == nullptr) return 0;
  if (DeviceText(device, CL_DEVICE_NAME).find(text) != std::string::npos) return 1;
  if (DeviceText(device, CL_DEVICE_VENDOR).find(text) != std::string::npos) return 1;
  return 0;
}

// Counts the objects ClearOpenCL has to release. A new kernel, buffer or other handle must be
// added in both places, or a leak goes unnoticed. The platform and device ids are not owned and
// are left out.
int OclLiveHandleCount() {
  const void* handles[] = {ocl_context,
                           ocl_command_queue,
                           ocl_program,
                           k_fisheye_genmap,
                           ocl_kernel_fisheye_yleft,
                           ocl_kernel_fisheye_yright_l,
                           ocl_kernel_fisheye_yright_r,
                           ocl_kernel_fisheye_yblend,
                           ocl_kernel_fisheye_uv,
                           ocl_kernel_uyvy,
                           ocl_src_uyvy,
                           ocl_src_y,
                           ocl_src_u,
                           ocl_src_v,
                           ocl_dst_y,
                           ocl_dst_u,
                           ocl_dst_v,
                           ocl_map};
  int live = 0;
  for (const void* h : handles) live += h != nullptr;
  return live;
}

bool OclTransformActive() { return active.load(); }

void OclFailNextForTesting(OclStep step) { failNext.store(static_cast<int>(step)); }

// Clears active first, so later frames take the processor path, then releases buffers, kernels,
// program, queue and context in that order. It takes no lock, so no other thread may be using the
// handles. Calling it with nothing held does no harm.
int ClearOpenCL() {
  active.store(false);
  Release(ocl_src_uyvy, clReleaseMemObject);
  Release(ocl_src_y, clReleaseMemObject);
  Release(ocl_src_u, clReleaseMemObject);
  Release(ocl_src_v, clReleaseMemObject);
  Release(ocl_dst_y, clReleaseMemObject);
  Release(ocl_dst_u, clReleaseMemObject);
  Release(ocl_dst_v, clReleaseMemObject);
  Release(ocl_map, clReleaseMemObject);
  Release(k_fisheye_genmap, clReleaseKernel);
  Release(ocl_kernel_fisheye_yleft, clReleaseKernel);
  Release(ocl_kernel_fisheye_yright_l, clReleaseKernel);
  Release(ocl_kernel_fisheye_yright_r, clReleaseKernel);
  Release(ocl_kernel_fisheye_yblend, clReleaseKernel);
  Release(ocl_kernel_fisheye_uv, clReleaseKernel);
  Release(ocl_kernel_uyvy, clReleaseKernel);
  Release(ocl_program, clReleaseProgram);
  Release(ocl_command_queue, clReleaseCommandQueue);
  Release(ocl_context, clReleaseContext);
  ocl_device_id = nullptr;
  ocl_ret_num_devices = 0;
  return 0;
}

// Selects a device, gets a program, creates kernels, buffers and queue, and uploads the lens map.
// Returns 0 when the device is ready, 1 without a program source, 2 without a device or context, 3
// for a missing kernel, 4 for a buffer, queue or map error and 5 for a failed build. After a
// failure no handle is left and frames run on the processor.
int InitOpenCL() {
  if (OclLiveHandleCount() != 0) ClearOpenCL();
  processorReported.store(false);
  UseSourceCLCode = use_gpu == 0 ? 1 : 0;
  PrintLogEcho("Initializing OpenCL");

  // From source for a CPU device (use_gpu 0): the source must be there
  // before any device is looked for.
  std::string source;
  bool haveSource = false;
  // The source is loaded here only in source mode; haveSource remembers it so that the build step
  // does not load it a second time.
  if (UseSourceCLCode != 0 && !(haveSource = LoadSource(&source) != nullptr)) {
    std::fputs("Failed to load kernel.\n", stderr);
    PrintLogEcho("Failed to load kernel.\n");
    ReportProcessor("No OpenCL program");
    return 1;
  }

  cl_uint platformCount = 0;
  std::vector<cl_platform_id> platforms;
  if (clGetPlatformIDs(0, nullptr, &platformCount) == CL_SUCCESS && platformCount > 0) {
    platforms.resize(platformCount);
    // A failed second query empties the list, which ends in the ordinary no-device result below.
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) platforms.clear();
  }

  // Diagnostic output only: it shows the first GPU and first CPU of each platform, without the
  // name filter, and has no influence on the selection.
  if (ListOpenCLDevices != 0) {
    PrintLogEcho("---- Listing all OpenCL devices ------ ");
    for (cl_platform_id platform : platforms) {
      cl_device_id device = nullptr;
      cl_uint n = 0;
      if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, &n) == CL_SUCCESS && n > 0) {
        PrintLogEcho("GPU:");
        PrintDevice(device);
      }
      if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, &n) == CL_SUCCESS && n > 0) {
        PrintLogEcho("CPU:");
        PrintDevice(device);
      }
    }
    PrintLogEcho("---- End of listing OpenCL devices ---- \n");
  }

  cl_device_id device = nullptr;
  ocl_ret_num_devices = 0;
  if (use_gpu != 0) {
    for (cl_platform_id platform : platforms) {
      device = FirstDevice(platform, CL_DEVICE_TYPE_GPU, &ocl_ret_num_devices);
      if (ocl_ret_num_devices != 0) {
        ocl_platform_id = platform;
        break;
      }
    }
  } else if (!platforms.empty()) {
    device = FirstDevice(ocl_platform_id, CL_DEVICE_TYPE_CPU, &ocl_ret_num_devices);
  }
  // Last resort for both modes: a GPU search that found nothing ends up with a CPU device of the
  // first platform, still subject to the name filter.
  if (ocl_ret_num_devices == 0 && !platforms.empty()) {
    device = FirstDevice(platforms[0], CL_DEVICE_TYPE_CPU, &ocl_ret_num_devices);
  }
  if (ocl_ret_num_devices == 0 || device == nullptr) {
    if (cl_NameStr != nullptr) {
      PrintLogEcho("No OpenCL devices matching %s found\n", cl_NameStr);
    } else {
      PrintLogEcho("No OpenCL devices found, mode: %s\n", use_gpu != 0 ? "GPU" : "CPU");
    }
    ocl_ret_num_devices = 0;
    ReportProcessor("No OpenCL device");
    return 2;
  }
  ocl_device_id = device;
  cl_device_type type = 0;
  // The type is asked of the device, since the fallback can select a CPU while use_gpu is 1. The
  // answer decides which precompiled file is tried.
  clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
  PrintLogEcho("SELECTED %s Device: id=%ux num=%d\n", (type & CL_DEVICE_TYPE_GPU) != 0 ? "GPU" : "CPU",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(device)), static_cast<int>(ocl_ret_num_devices));
  PrintDevice(device);

  cl_int status = CL_SUCCESS;
  ocl_context = clCreateContext(nullptr, 1, &device, ContextMessage, nullptr, &status);
  ocl_ret = status;
  if (ocl_context == nullptr) {
    PrintLogEcho("clCreateContext error %d\n", status);
    ClearOpenCL();
    ReportProcessor("No OpenCL context");
    return 2;
  }

  // The precompiled program of the device's kind (use_gpu 1), else, or
  // when that file is missing or was made for another device or driver,
  // the program built from source.
  cl_int build = CL_SUCCESS;
  // BuildPrecompiled leaves a program that is already built, so build keeps CL_SUCCESS on that
  // path and the check further down passes.
  const bool precompiled =
      UseSourceCLCode == 0 && BuildPrecompiled(device, (type & CL_DEVICE_TYPE_GPU) != 0);
  if (!precompiled) {
    if (!haveSource && LoadSource(&source) == nullptr) {
      std::fputs("Failed to load kernel.\n", stderr);
      PrintLogEcho("Failed to load kernel.\n");
      ClearOpenCL();
      ReportProcessor("No OpenCL program");
      return 1;
    }
    PrintLogEcho("compiling kernel");
    const char* text = source.c_str();
    const size_t length = source.size();
    ocl_program = clCreateProgramWithSource(ocl_context, 1, &text, &length, &status);
    // Keeps the creation error when no program came back; otherwise the build result replaces it.
    build = status;
    if (ocl_program != nullptr) build = BuildForDevice(device);
    ocl_ret = build;
  }
  // The log is fetched before the build status is judged, because the compiler's messages matter
  // most when the build failed.
  if (ocl_program != nullptr) {
    size_t logSize = 0;
    clGetProgramBuildInfo(ocl_program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize);
    // The extra zero bytes terminate the text even if the driver reports a size of 0.
    std::vector<char> log(logSize + 2, 0);
    clGetProgramBuildInfo(ocl_program, device, CL_PROGRAM_BUILD_LOG, logSize, log.data(), nullptr);
    PrintLogEcho("--- OpenCL kernel Build log ---\n ");
    PrintLogEcho("%s\n", log.data());
  }
  if (build != CL_SUCCESS) {
    PrintLogEcho("clBuildProgram error %d\n", build);
    ClearOpenCL();
    ReportProcessor("OpenCL program failed to build");
    return 5;
  }

  // Pairs a handle with the function name in the program. The names differ from the variable
  // names: ocl_kernel_uyvy, for instance, comes from k_UYVY2420.
  struct KernelSlot {
    cl_kernel* slot;
    const char* name;
  };
  const KernelSlot kernels[] = {
      {&k_fisheye_genmap, "k_fisheye_genmap"},         {&ocl_kernel_fisheye_yleft, "k_fisheye_yleft"},
      {&ocl_kernel_fisheye_yright_l, "k_fisheye_yright_l"}, {&ocl_kernel_fisheye_yright_r, "k_fisheye_yright_r"},
      {&ocl_kernel_fisheye_yblend, "k_fisheye_yblend"}, {&ocl_kernel_fisheye_uv, "k_fisheye_uv"},
      {&ocl_kernel_uyvy, "k_UYVY2420"},
  };
  for (const KernelSlot& k : kernels) {
    *k.slot = clCreateKernel(ocl_program, k.name, &status);
    ocl_ret = status;
    if (*k.slot == nullptr || status != CL_SUCCESS) {
      PrintLogEcho("clCreateKernel error %s %d\n", k.name, status);
      ClearOpenCL();
      ReportProcessor("OpenCL kernel missing");
      return 3;
    }
  }

  struct BufferSlot {
    cl_mem* slot;
    size_t bytes;
    cl_mem_flags flags;
  };
  // The map is written by the lens-map kernel once, then only read.
  const BufferSlot buffers[] = {
      {&ocl_src_uyvy, kUyvyBytes, CL_MEM_READ_WRITE}, {&ocl_src_y, kLumaBytes, CL_MEM_READ_WRITE},
      {&ocl_src_u, kChromaBytes, CL_MEM_READ_WRITE},  {&ocl_src_v, kChromaBytes, CL_MEM_READ_WRITE},
      {&ocl_dst_y, kLumaBytes, CL_MEM_WRITE_ONLY},    {&ocl_dst_u, kChromaBytes, CL_MEM_WRITE_ONLY},
      {&ocl_dst_v, kChromaBytes, CL_MEM_WRITE_ONLY},  {&ocl_map, kMapBytes, CL_MEM_READ_WRITE},
  };
  for (const BufferSlot& b : buffers) {
    *b.slot = clCreateBuffer(ocl_context, b.flags, b.bytes, nullptr, &status);
    ocl_ret = status;
    if (*b.slot == nullptr || status != CL_SUCCESS) {
      PrintLogEcho("clCreateBuffer error %d\n", status);
      ClearOpenCL();
      ReportProcessor("No OpenCL memory");
      return 4;
    }
  }
  // Properties of 0 give an in-order queue. The code depends on this: conversion, transform and
  // reads are enqueued without events, and an out-of-order queue could run them before their input
  // is ready.
  ocl_command_queue = clCreateCommandQueue(ocl_context, device, 0, &status);
  ocl_ret = status;
  if (ocl_command_queue == nullptr || status != CL_SUCCESS) {
    PrintLogEcho("clCreateCommandQueue error %d\n", status);
    ClearOpenCL();
    ReportProcessor("No OpenCL queue");
    return 4;
  }

  // The device's map is the processor map's, copied: the device's acos and
  // atan2 may differ from the host's in the last place, which moves the
  // rounding of a few entries and with them a few pixels. (The program
  // keeps its generating kernel: the set of kernels InitOpenCL requires is
  // the program's whole set.)
  PrintLogEcho("Generate fisheye lensmap");
  std::vector<int16_t> lensMap(static_cast<size_t>(2 * kHeight) * kWidth * 2);
  CopyFrameFisheyeMap(lensMap.data());
  // The write blocks because lensMap is a local vector that is gone when this function returns.
  if ((ocl_ret = clEnqueueWriteBuffer(ocl_command_queue, ocl_map, CL_TRUE, 0, lensMap.size() * sizeof(int16_t),
                                      lensMap.data(), 0, nullptr, nullptr)) != CL_SUCCESS) {
    PrintLogEcho("Lens map generation error %d\n", ocl_ret.load());
    ClearOpenCL();
    ReportProcessor("No OpenCL lens map");
    return 4;
  }
  PrintLogEcho("Generate fisheye done");
  // Set last, once everything a frame needs exists, because the frame functions use the handles on
  // the strength of this flag.
  active.store(true);
  return 0;
}

// Uploads a packed frame and unpacks it on the device into the source planes that the transform
// reads. The upload is width x height x 2 bytes whatever the stride, so lines must follow each
// other without padding; OclUYYVDeFish makes sure of that. Returns -1 for a size or upload error
// and -2 for a conversion error.
int ConvertUYVYtoOCL420(const uint8_t* frame, int width, int height, int stride) {
  if (ocl_command_queue == nullptr || static_cast<size_t>(width) * height * 2 > kUyvyBytes) return OCLErrorExit(1);
  cl_int status = clEnqueueWriteBuffer(ocl_command_queue, ocl_src_uyvy, CL_TRUE, 0,
                                       static_cast<size_t>(width) * height * 2, frame, 0, nullptr, nullptr);
  if (Failed(status, OclStep::kUpload)) return OCLErrorExit(1);
  if (!SetArgs(ocl_kernel_uyvy, {{sizeof(cl_mem), &ocl_src_uyvy},
                                 {sizeof(cl_mem), &ocl_src_y},
                                 {sizeof(cl_mem), &ocl_src_u},
                                 {sizeof(cl_mem), &ocl_src_v},
                                 {sizeof(int), &width},
                                 {sizeof(int), &height},
                                 {sizeof(int), &stride}})) {
    return OCLErrorExit(2);
  }
  // A 1920 x 1080 frame gives 960 x 135 work items. Both divisions round down.
  status = Enqueue2D(ocl_command_queue, ocl_kernel_uyvy, static_cast<size_t>(width / 2),
                     static_cast<size_t>(height / 8));
  if (status == CL_SUCCESS) status = clFlush(ocl_command_queue);
  // Waiting here lets errors that occur while the kernel runs be reported as a conversion failure.
  if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
  if (Failed(status, OclStep::kConvert)) return OCLErrorExit(2);
  return 0;
}

// Enqueues the four luma kernels and the chroma kernel for a band of rows and returns without
// waiting, so the caller has to finish the queue. The destinations are cl_mem handles passed as
// void pointers, not host memory.
int ExecuteFishEyeRicohCmd(_cl_command_queue* queue, int firstRow, int rows, void* destinationY,
                           void* destinationU, void* destinationV) {
  if (queue == nullptr || !RowsInPicture(firstRow, rows)) return OCLErrorExit(1);
  cl_mem dy = static_cast<cl_mem>(destinationY);
  cl_mem du = static_cast<cl_mem>(destinationU);
  cl_mem dv = static_cast<cl_mem>(destinationV);
  struct LumaKernel {
    cl_kernel kernel;
    size_t width;
  };
  // The kernels run in this order on the in-order queue, so the blend kernel starts after the
  // other three have finished. The widths are fixed; the second dimension alone follows the size
  // of the band.
  const LumaKernel luma[] = {{ocl_kernel_fisheye_yleft, 930},
                             {ocl_kernel_fisheye_yright_r, 465},
                             {ocl_kernel_fisheye_yright_l, 465},
                             {ocl_kernel_fisheye_yblend, 31}};
  for (const LumaKernel& k : luma) {
    if (!SetArgs(k.kernel, {{sizeof(cl_mem), &ocl_src_y},
                            {sizeof(cl_mem), &dy},
                            {sizeof(int), &firstRow},
                            {sizeof(int), &rows},
                            {sizeof(cl_mem), &ocl_map}})) {
      return OCLErrorExit(2);
    }
    if (Failed(Enqueue2D(queue, k.kernel, k.width, static_cast<size_t>(rows)), OclStep::kTransform)) {
      return OCLErrorExit(3);
    }
  }
  if (!SetArgs(ocl_kernel_fisheye_uv, {{sizeof(cl_mem), &ocl_src_u},
                                       {sizeof(cl_mem), &ocl_src_v},
                                       {sizeof(cl_mem), &du},
                                       {sizeof(cl_mem), &dv},
                                       {sizeof(int), &firstRow},
                                       {sizeof(int), &rows},
                                       {sizeof(cl_mem), &ocl_map}})) {
    return OCLErrorExit(2);
  }
  // Chroma has half the rows: 1080 luma rows give 960 x 540 work items.
  if (Failed(Enqueue2D(queue, ocl_kernel_fisheye_uv, 960, static_cast<size_t>(rows / 2)), OclStep::kTransform)) {
    return OCLErrorExit(3);
  }
  return 0;
}

// Starts a frame: it must be followed by OclReadDeFish for the slices and then one OclCleanDeFish.
// The lock is held throughout, so a slice that asks early waits for the transform. It returns 0 in
// every case; a device error shows up only as a switch to the processor.
int OclUYYVDeFish(const uint8_t* frame, int width, int height, int stride) {
  std::lock_guard<std::mutex> hold(frameLock);
  pending.clear();
  readFailed.store(false);
  resultOnHost.store(false);
  // Stays null for a rejected frame, so the reads that follow return without touching their
  // destinations.
  currentFrame = nullptr;
  if (frame == nullptr || width != kWidth || height != kHeight || stride != 2 * kWidth) {
    PrintLogEcho("360 transform: a %dx%d frame with stride %d is not a 1920x1080 fisheye frame, not transformed",
                 width, height, stride);
    return 0;
  }
  currentFrame = frame;
  if (active.load()) {
    if (ConvertUYVYtoOCL420(frame, width, height, stride) != 0) {
      GiveUpDevice(OclStep::kConvert);
    } else if (ExecuteFishEyeRicohCmd(ocl_command_queue, 0, height, ocl_dst_y, ocl_dst_u, ocl_dst_v) != 0) {
      GiveUpDevice(OclStep::kTransform);
    } else {
      // Draining the queue brings out kernel errors now, before any slice has started to read.
      cl_int status = clFlush(ocl_command_queue);
      if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
      if (Failed(status, OclStep::kTransform)) GiveUpDevice(OclStep::kTransform);
    }
  }
  // Tested again rather than joined as an else: GiveUpDevice clears active, so a frame that failed
  // on the device is still transformed here, in the same call.
  if (!active.load()) {
    ReportProcessor("OpenCL is not in use");
    ProcessorTransformLocked(frame);
    resultOnHost.store(true);
  }
  return 0;
}

int OclReadDeFish(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows) {
  // An odd first row would begin in the middle of a chroma row shared by two luma rows, so it is
  // refused.
  if (y == nullptr || u == nullptr || v == nullptr || !RowsInPicture(firstRow, rows) || firstRow % 2 != 0) {
    PrintLogEcho("360 transform: rows %d..%d cannot be read back", firstRow, firstRow + rows - 1);
    return 0;
  }
  const PendingRead read{y, u, v, firstRow, rows};
  {
    // The lock covers the bookkeeping and the host copy; it is dropped before the device reads so
    // that slices do not wait for each other's transfers.
    std::lock_guard<std::mutex> hold(frameLock);
    if (currentFrame == nullptr) return 0;  // no frame was transformed
    // Recorded before the read is tried, so OclCleanDeFish can still fill this slice when its read
    // fails.
    pending.push_back(read);
    if (resultOnHost.load()) {
      CopyFromHostLocked(read);
      return 0;
    }
  }
  // Reads of disjoint rows are enqueued concurrently on the one in-order
  // queue; they complete in OclCleanDeFish.
  const cl_bool blocking = BLOCK_RW != 0 ? CL_TRUE : CL_FALSE;
  const cl_int status = ReadPlaneRows(ocl_dst_y, ocl_dst_u, ocl_dst_v, blocking, firstRow, rows, y, u, v);
  // A failure is only noted. Releasing the device here would take the queue and buffers away from
  // other slices that are still reading.
  if (Failed(status, OclStep::kRead)) {
    readStatus.store(ocl_ret.load());
    readFailed.store(true);
  }
  return 0;
}

// Completes a frame. It must run after all slices have returned from OclReadDeFish and before
// their output is used, since non-blocking reads may arrive as late as this.
int OclCleanDeFish() {
  std::lock_guard<std::mutex> hold(frameLock);
  if (currentFrame != nullptr && !resultOnHost.load()) {
    bool failed = readFailed.load();
    if (ocl_command_queue != nullptr) {
      cl_int status = clFlush(ocl_command_queue);
      // Needed even when a read has already failed: the other reads must have landed before the
      // processor result is copied, or they could overwrite it afterwards.
      if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
      failed |= Failed(status, OclStep::kFinish);
    } else {
      failed = true;
    }
    if (failed) {
      // The check of the finish step has just overwritten ocl_ret, so the read's own status is put
      // back for the log line in GiveUpDevice.
      if (readFailed.load()) ocl_ret = readStatus.load();
      GiveUpDevice(readFailed.load() ? OclStep::kRead : OclStep::kFinish);
      ProcessorTransformLocked(currentFrame);
      resultOnHost.store(true);
      // Every slice is copied again, including those whose reads succeeded, so the whole picture
      // comes from the processor map.
      for (const PendingRead& r : pending) CopyFromHostLocked(r);
    }
  }
  pending.clear();
  currentFrame = nullptr;
  return 0;
}

// Loads a full 1920 x 1080 planar picture into the source planes, in place of ConvertUYVYtoOCL420.
// The queue is finished before a successful return, so the caller may then reuse its planes. On an
// error the device stays active; unlike the frame functions, this one does not fall back to the
// processor.
int FeedFishEyeRicoh(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  if (!active.load()) return OCLErrorExit(1);
  const cl_bool blocking = BLOCK_RW != 0 ? CL_TRUE : CL_FALSE;
  cl_int status = WriteSourcePlanes(blocking, kLumaBytes, kChromaBytes, y, u, v);
  if (status == CL_SUCCESS) status = clFlush(ocl_command_queue);
  if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
  return Failed(status, OclStep::kUpload) ? OCLErrorExit(1) : 0;
}

// Runs the transform on the source planes already on the device, so FeedFishEyeRicoh or a
// conversion has to come first. Argument and kernel errors inside the transform step are all
// returned as -3, and a failed read as -4.
int ExecuteFishEyeRicoh(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows) {
  if (!active.load() || !RowsInPicture(firstRow, rows)) return OCLErrorExit(1);
  if (ExecuteFishEyeRicohCmd(ocl_command_queue, firstRow, rows, ocl_dst_y, ocl_dst_u, ocl_dst_v) != 0) {
    return OCLErrorExit(3);
  }
  cl_int status = ReadPlaneRows(ocl_dst_y, ocl_dst_u, ocl_dst_v, CL_TRUE, 0, rows, y, u, v);
  if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
  return Failed(status, OclStep::kRead) ? OCLErrorExit(4) : 0;
}

// Reads back the source planes, that is the picture before the transform. With BLOCK_RW 0 it
// returns while the reads are still queued, so the data counts as valid only after the queue has
// been finished.
int ReadUYVYtoOCL420(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows) {
  if (!active.load() || !RowsInPicture(firstRow, rows)) return OCLErrorExit(1);
  const cl_bool blocking = BLOCK_RW != 0 ? CL_TRUE : CL_FALSE;
  const cl_int status = ReadPlaneRows(ocl_src_y, ocl_src_u, ocl_src_v, blocking, firstRow, rows, y, u, v);
  return Failed(status, OclStep::kRead) ? OCLErrorExit(4) : 0;
}

// Works in place: y, u and v supply the source and receive the result. The width must be 1920,
// while the height may be smaller than 1080.
int OclYUVDeFish(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height) {
  if (!active.load() || width != kWidth || height <= 0 || height > kHeight) return OCLErrorExit(1);
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = (static_cast<size_t>(height) * (width / 2)) / 2;
  // Blocking regardless of BLOCK_RW, so the source has left the host planes before the reads below
  // write into them.
  cl_int status = WriteSourcePlanes(CL_TRUE, luma, chroma, y, u, v);
  if (Failed(status, OclStep::kUpload)) return OCLErrorExit(1);
  if (ExecuteFishEyeRicohCmd(ocl_command_queue, 0, height, ocl_dst_y, ocl_dst_u, ocl_dst_v) != 0) {
    return OCLErrorExit(3);
  }
  // The reads wait for the transform even when BLOCK_RW is 0: the queue is
  // drained before returning.
  const cl_bool blocking = BLOCK_RW != 0 ? CL_TRUE : CL_FALSE;
  status = ReadPlaneRows(ocl_dst_y, ocl_dst_u, ocl_dst_v, blocking, 0, height, y, u, v);
  if (status == CL_SUCCESS) status = clFinish(ocl_command_queue);
  return Failed(status, OclStep::kRead) ? OCLErrorExit(4) : 0;
}
