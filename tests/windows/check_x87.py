#!/usr/bin/python3
"""Lists the functions of lumivane.dll that use x87 instructions and fails on any not known to be
harmless.

usage: check_x87.py OBJDUMP DLL

The render must compute the same bits as the native build, which uses SSE2 only. MinGW-w64's C
library implements several math functions with the x87 unit in extended precision (pow, exp, sin
and others), whose results differ from glibc's. Known and harmless here:
  fmod                            the x87 partial remainder is exact, as fmod itself is
  __mingw_pformat, __pformat_*    printf formatting of floating-point numbers (About text only)
Anything else, such as a math function that the render starts to call, is reported.
"""

import re
import subprocess
import sys

ALLOWED = re.compile(r"^(fmod|__mingw_pformat|__mingw_wpformat|__pformat_[a-z_]+)$")
X87 = re.compile(r"\tf(ld|ild|bld|st|stp|ist|istp|isttp|bstp|add|addp|iadd|sub|subp|subr|subrp|"
                 r"isub|isubr|mul|mulp|imul|div|divp|divr|divrp|idiv|idivr|prem|prem1|sqrt|"
                 r"scale|xtract|rndint|abs|chs|sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1|"
                 r"com|comp|compp|ucom|ucomp|ucompp|comi|comip|ucomi|ucomip|tst|xam|xch|"
                 r"ldz|ld1|ldpi|ldl2e|ldl2t|ldlg2|ldln2|cmov[a-z]+)[lsqt]?\s")
LABEL = re.compile(r"^[0-9a-f]+ <(.+)>:$")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    listing = subprocess.run([argv[1], "-d", "--no-show-raw-insn", argv[2]], check=True,
                             capture_output=True, text=True).stdout
    users, function = {}, None
    for line in listing.splitlines():
        label = LABEL.match(line)
        if label:
            function = label.group(1)
        elif function and X87.search(line):
            users[function] = users.get(function, 0) + 1
    unexpected = sorted(f for f in users if not ALLOWED.match(f))
    for f in unexpected:
        print(f"check_x87: {f} uses the x87 unit ({users[f]} instructions)", file=sys.stderr)
    print(f"check_x87: x87 instructions in {', '.join(sorted(users)) or 'no function'}; "
          f"{len(unexpected)} not known to be harmless")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
