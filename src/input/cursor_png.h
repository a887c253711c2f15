#pragma once

#include "input/cursor_image.h"
#include "wire/cursor_shape_packet.h"

namespace lumaro::remote {

// The Host's cursor as the fields of a CursorShape message: width, height and hot spot in
// thousandths of a pixel (pixels x 1000), the image size and a PNG of the pixels (straight
// BGRA with alpha). Raises std::runtime_error "Invalid local cursor" (size outside 1..512,
// a pixel count that does not match, a hot spot outside the image), "Cursor PNG too large"
// (PNG above 262112 bytes) and "Cursor PNG conversion failed". Any thread.
wire::CursorShapePacket encodeCursorPng(const CursorImage& image);

// The Viewer's cursor from a parsed CursorShape: the PNG decoded to BGRA, scaled by area
// averaging to (width / 1000) x (height / 1000) pixels (each kept within 1..512), the hot
// spot (thousandths / 1000, truncated) kept inside that size. Raises std::runtime_error
// "Cursor PNG dimensions mismatch" (the PNG's size is not the packet's image size, or is
// above 2048 x 2048) and "Cursor PNG conversion failed" (the PNG cannot be decoded).
// Any thread.
CursorImage decodeCursorShape(const wire::CursorShapePacket& shape);

}  // namespace lumaro::remote
