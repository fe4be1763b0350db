// The web preview picture (a black 24-bit BMP the web panel answers
// "getbmp" with, made on the first request) and the slice preview buffer
// (one planar picture the local preview assembles slice output into).
// Both are created or replaced under critvidio.
#ifndef CONTROL_WEB_PREVIEW_H
#define CONTROL_WEB_PREVIEW_H

#include <atomic>
#include <cstddef>

constexpr int kBmpHeaderSize = 54;
constexpr int kWebPreviewHeight = 240;
// Picture width for the HD state.
int WebPreviewWidth(int hd);

extern std::atomic<unsigned char*> EncWebPreviewBMP;
extern std::atomic<int> EncWebPreviewBMPSize;

// Stores the picture's address in out and returns its length.
int EncoderGetWebPreview(unsigned char** out);
void EncoderCreateUpdatePreview();

extern unsigned char* pSlicePreview;
extern unsigned char* SliceY;
extern unsigned char* SliceU;
extern unsigned char* SliceV;
// Plane sizes of the last AllocSlicePreview (luma, each chroma).
extern size_t SlicePreviewY, SlicePreviewC;
void AllocSlicePreview();
void DeleteSlicePreview();

#endif  // CONTROL_WEB_PREVIEW_H
