#!/bin/sh
# The PNG library's core and public interface include nothing of the
# platform layer or the picture object; code outside png/ includes from it
# only the public headers and the picture object's own (tests and fuzz
# targets of the core's internals aside).
set -u
top=$1
status=0
core=$(cd "$top/png" && grep -rn '#include "' api checksum chunks core decode encode filter include 2>/dev/null |
       grep -v -E '#include "(png/(api|checksum|chunks|core|decode|encode|filter)/|pngmill/|export\.h")')
if [ -n "$core" ]; then
    echo "the core reaches outside itself:"
    echo "$core"
    status=1
fi
outside=$(cd "$top" && grep -rn '#include "png/' app chart tools bench platform 2>/dev/null |
          grep -v '#include "png/picture/pngimage.h"')
if [ -n "$outside" ]; then
    echo "code outside the library reaches its internals:"
    echo "$outside"
    status=1
fi
public=$(cd "$top/png/include" && grep -rn -E '#include "|\b(HDC|HBITMAP|DWORD|BYTE|TStream)\b' . 2>/dev/null |
         grep -v -E '#include "(pngmill/|export\.h")')
if [ -n "$public" ]; then
    echo "the public headers name the platform or other headers:"
    echo "$public"
    status=1
fi
[ "$status" -eq 0 ] && echo "the boundary holds"
exit "$status"
