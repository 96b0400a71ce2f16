// NumPy arrays and pictures; see pictures.h.
#include "pictures.h"

#include <cstdint>
#include <cstring>

#include "transition/transition.h"

namespace lumivane_python {
namespace {

[[noreturn]] void Refuse(const std::string& what, const std::string& problem) {
  throw transition::Error(transition::Error::Kind::kRequest, what + ": " + problem);
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis == 0 ? "" : ", ") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The number of bits a sample of the array holds, after its type, shape and layout are checked.
int CheckedBits(const py::array& array, const std::string& what) {
  if (array.ndim() != 3 || array.shape(2) != 4) {
    Refuse(what, "an array of shape " + ShapeText(array) +
                     "; a picture is height x width x 4 (red, green, blue, alpha)");
  }
  // array_t's check compares the dtype with the native one, so a byte-swapped uint16 is refused.
  const bool bytes = py::isinstance<py::array_t<uint8_t>>(array);
  if (!bytes && !py::isinstance<py::array_t<uint16_t>>(array)) {
    Refuse(what, "an array of dtype " + std::string(py::str(array.dtype())) +
                     "; a picture's samples are uint8 or uint16 (native byte order)");
  }
  if (array.shape(0) == 0 || array.shape(1) == 0) {
    Refuse(what, "an empty array of shape " + ShapeText(array));
  }
  if (array.shape(0) > imaging::kMaxDimension || array.shape(1) > imaging::kMaxDimension ||
      array.shape(0) * array.shape(1) > imaging::kMaxPixels) {
    Refuse(what, "an array of shape " + ShapeText(array) + "; a picture takes 1 to " +
                     std::to_string(imaging::kMaxDimension) + " pixels a side and " +
                     std::to_string(imaging::kMaxPixels) + " in all");
  }
  // Rows packed is what the copy below reads; a view with other strides is the caller's to copy.
  if ((array.flags() & py::array::c_style) == 0) {
    Refuse(what, "an array that is not C-contiguous; pass numpy.ascontiguousarray(...) of it");
  }
  return bytes ? 8 : 16;
}

}  // namespace

imaging::RgbaImage PictureFromArray(py::handle object, const std::string& what) {
  if (!py::isinstance<py::array>(object)) {
    Refuse(what, "a " + std::string(py::str(py::type::handle_of(object).attr("__name__"))) +
                     "; a picture is a NumPy array of height x width x 4, uint8 or uint16");
  }
  const py::array array = py::reinterpret_borrow<py::array>(object);
  const int bits = CheckedBits(array, what);
  imaging::RgbaImage picture =
      imaging::RgbaImage::Make(int32_t(array.shape(1)), int32_t(array.shape(0)), bits);
  // Copied byte-wise: NumPy may hand over memory that is not aligned for uint16.
  if (bits == 16) {
    std::memcpy(picture.samples.data(), array.data(), picture.samples.size() * sizeof(uint16_t));
  } else {
    const auto* bytes = static_cast<const uint8_t*>(array.data());
    for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = bytes[i];
  }
  return picture;
}

py::array ArrayFromPicture(const imaging::RgbaImage& picture) {
  const std::vector<py::ssize_t> shape{picture.height, picture.width, 4};
  if (picture.bits == 16) {
    py::array_t<uint16_t> array(shape);
    std::memcpy(array.mutable_data(), picture.samples.data(),
                picture.samples.size() * sizeof(uint16_t));
    return array;
  }
  py::array_t<uint8_t> array(shape);
  uint8_t* bytes = array.mutable_data();
  // An 8-bit picture's samples are 0..255, so the narrowing keeps every value.
  for (size_t i = 0; i < picture.samples.size(); ++i) bytes[i] = uint8_t(picture.samples[i]);
  return array;
}

}  // namespace lumivane_python
