// frei0r's C header, with the f0r_* functions declared visible: the plug-in is built with hidden
// symbols, and only these leave it (exports.map lists the same).
#ifndef LUMIVANE_REFHOST_FREI0R_FREI0R_API_H
#define LUMIVANE_REFHOST_FREI0R_FREI0R_API_H

#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#endif  // LUMIVANE_REFHOST_FREI0R_FREI0R_API_H
