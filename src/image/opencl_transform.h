// The 360 transform on an OpenCL device, with the processor map as its
// stand-in.
//
// A dual-fisheye 1920 x 1080 UYVY frame is uploaded once per frame,
// converted to planar 4:2:0 and remapped to an equirectangular picture on
// the device (kernels of our own program "YUV420_FY_2_EQUI.cl"); each
// conversion slice then reads its rows of the result back. With use_gpu 0
// the program is built from source on a CPU device; with use_gpu 1 it is
// loaded from the precompiled file of the selected device's kind, and built
// from source when that file is missing or the platform refuses it (a
// precompiled program holds one device's and one driver version's code). The result is byte for byte the processor path's
// (the portable UYVYToYUV420 followed by YUV420_FY_2_EQUI_SLICED).
//
// Whenever OpenCL is not usable - no platform or device, a failed
// initialisation, or a failure while a frame is transformed or read back -
// the frame is produced by the processor map instead, the OpenCL objects
// are released (every handle null) and the log says so once; later frames
// stay on the processor until InitOpenCL succeeds again.
//
// Threads: InitOpenCL and ClearOpenCL run while no frame is converted.
// OclUYYVDeFish runs once per frame (the pipeline holds its frame lock);
// the slices then call OclReadDeFish concurrently for disjoint rows, and
// OclCleanDeFish runs after the last slice, before the frame is handed on.
// The frame given to OclUYYVDeFish must stay valid until OclCleanDeFish.
#ifndef IMAGE_OPENCL_TRANSFORM_H
#define IMAGE_OPENCL_TRANSFORM_H

#include <atomic>
#include <cstdint>

struct _cl_command_queue;
struct _cl_device_id;

// Run on a GPU device (1) or a CPU device (0); the application shell loads
// it from the setting "use_gpu" and InitOpenCL reads it each time.
extern int use_gpu;
// Set by InitOpenCL: 1 when use_gpu is 0 (the program is built from source),
// 0 when the precompiled program is tried first.
extern int UseSourceCLCode;
// Non-zero: InitOpenCL lists every platform's first GPU and CPU device.
extern int ListOpenCLDevices;
// Optional device-name filter (null: any device).
extern const char* cl_NameStr;
// Last OpenCL status (the slice threads' reads store theirs too).
extern std::atomic<int> ocl_ret;
// Blocking flag of the result reads and planar uploads (0: they do not wait).
extern int BLOCK_RW;
// Path of the scrambled program copy.
extern const char* fileName0;

// 0 on success; 1 no program source found ("Failed to load kernel.\n" on
// the error output), 2 no device, 3 a kernel missing in the program, 5 the
// program does not build. On 3 and 5 everything created is released.
int InitOpenCL();
// Releases every OpenCL object and sets each handle to null; 0.
int ClearOpenCL();
// Transforms one frame (1920 x 1080, lines tight: stride 3840); 0.
int OclUYYVDeFish(const uint8_t* frame, int width, int height, int stride);
// Has rows [firstRow, firstRow + rows) of the result go into Y (1920 per
// row from the slice's first row) and rows / 2 chroma rows into U and V
// (960 per row); complete once OclCleanDeFish returns. firstRow even. 0.
int OclReadDeFish(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows);
// Waits for every read of the frame; 0.
int OclCleanDeFish();

// The two steps of OclUYYVDeFish.
int ConvertUYVYtoOCL420(const uint8_t* frame, int width, int height, int stride);
int ExecuteFishEyeRicohCmd(_cl_command_queue* queue, int firstRow, int rows, void* destinationY,
                           void* destinationU, void* destinationV);
// 1 when text occurs in the device's name or vendor string, else 0.
int match_device_info(_cl_device_id* device, const char* text);

// The precompiled program file of a device kind, relative to the working
// folder: "../Resources/OpenCL/YUV420_FY_2_EQUI.cl." followed by "gpu_64.bc"
// for a GPU of 64 address bits, "gpu_32.bc" for any other GPU, "x86_64.bc"
// for a CPU device.
const char* OclPrecompiledProgramPath(bool gpu, int addressBits);
// Writes the built program's binary for its device to path (a precompiled
// program file): 0, or 1 with no program, 2 when the platform gives no
// binary, 3 when the file cannot be written.
int OclSaveProgramBinary(const char* path);

// Planar entry points (nothing in the encoder calls them).
int FeedFishEyeRicoh(const uint8_t* y, const uint8_t* u, const uint8_t* v);
int ExecuteFishEyeRicoh(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows);
int ReadUYVYtoOCL420(uint8_t* y, uint8_t* u, uint8_t* v, int firstRow, int rows);
int OclYUVDeFish(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height);
int OCLErrorExit(int code);

// How many OpenCL handles are held now (0 after ClearOpenCL).
int OclLiveHandleCount();
// True while frames go to the OpenCL device (InitOpenCL succeeded and
// nothing failed since).
bool OclTransformActive();

// Tests: the next OpenCL call of the named step reports a failure.
enum class OclStep { kUpload, kConvert, kTransform, kRead, kFinish };
void OclFailNextForTesting(OclStep step);
// Tests: the selected device is taken for a GPU of that address width when
// the precompiled program is chosen (0: as the device reports itself).
void OclPretendGpuForTesting(int addressBits);

#endif  // IMAGE_OPENCL_TRANSFORM_H
