/*
 * Encodes RGB pixels through libpng into a string in memory, and turns bytes into a base64 data
 * URL. EncodePng checks the picture and builds a table of row pointers, then WriteAll drives
 * libpng, which calls back into OnWrite for output and OnError for failures. Both callbacks reach
 * the same WriteState, owned by EncodePng. A failure while writing jumps back to WriteAll, so
 * EncodePng regains control and frees the libpng structures.
 */
#include "framework/middleware/verify_code/png_writer.h"

#include <openssl/evp.h>
#include <png.h>

#include <csetjmp>

namespace framework::middleware::verify_code {
namespace {

struct WriteState {
  std::string out;
  std::string error;
  bool out_of_memory = false;
};

void OnError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
  try {
    st->error = msg != nullptr ? msg : "unknown error";
  } catch (...) {
    st->out_of_memory = true;
  }
  // libpng requires its error handler not to return; during writing this lands at the setjmp in
  // WriteAll, which then reports false.
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    st->out.append(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

void OnFlush(png_structp) {}

// Kept apart so that nothing with a destructor lives in the frame that
// libpng may jump out of.
bool WriteAll(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, png_get_error_ptr(png), OnWrite, OnFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

errors::Result<std::string> EncodePng(const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return errors::Fail(fmt::format("bad image size {}x{}", image.width, image.height));
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  // The row pointers below cover stride times height bytes, so a shorter buffer would be read past
  // its end.
  if (image.pixels.size() != stride * static_cast<std::size_t>(image.height)) {
    return errors::Fail("image pixels do not match its size");
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  // libpng only reads the rows; its interface is not const-correct.
  auto* base = const_cast<png_bytep>(image.pixels.data());
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * stride;

  WriteState st;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, OnError, OnWarning);
  if (png == nullptr) return errors::Fail("encode png failed: cannot create writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return errors::Fail("encode png failed: cannot create header");
  }
  bool ok =
      WriteAll(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), rows.data());
  // Runs after success and failure alike, before ok is looked at, so neither return leaks the
  // libpng structures.
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    return errors::Fail("encode png failed: " + (st.out_of_memory ? std::string("out of memory") : st.error));
  }
  return std::move(st.out);
}

std::string DataUrl(std::string_view type, std::string_view bytes) {
  // Base64 gives 4 characters for each 3 bytes, rounded up, and EVP_EncodeBlock adds a NUL: 5
  // bytes need 8 + 1. The returned length leaves out the NUL, so the resize drops it.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return fmt::format("data:{};base64,{}", type, encoded);
}

}  // namespace framework::middleware::verify_code
