// NumPy arrays and the transition library's pictures. An array is height x width x 4 samples in
// file order (red, green, blue, alpha), straight alpha, uint8 (a picture of 8 bits) or uint16 (16
// bits), C-contiguous. Anything else is refused before a sample is read.
#ifndef LUMIVANE_REFHOST_PYTHON_PICTURES_H
#define LUMIVANE_REFHOST_PYTHON_PICTURES_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "imaging/imaging.h"

namespace lumivane_python {

namespace py = pybind11;

// A copy of the array's samples. what names the argument in messages ("own", "reveal"); a wrong
// type, shape, dtype, memory layout or size is a transition::Error (kRequest) that says so.
imaging::RgbaImage PictureFromArray(py::handle array, const std::string& what);

// A new array of the picture's depth: uint8 for 8 bits, uint16 for 16.
py::array ArrayFromPicture(const imaging::RgbaImage& picture);

}  // namespace lumivane_python

#endif  // LUMIVANE_REFHOST_PYTHON_PICTURES_H
