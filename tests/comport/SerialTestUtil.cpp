/*
 * Reads and changes tty settings through the termios2 ioctls TCGETS2 and TCSETS2. GetTermSnapshot
 * copies the flag words and control characters into plain numbers. MakeRaw clears the input,
 * output and local flags.
 */
#include "SerialTestUtil.h"

#include <asm/termbits.h>
#include <cstring>
#include <sys/ioctl.h>

namespace serialtest
{

bool GetTermSnapshot(int fd, TermSnapshot& out)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.lflag = t.c_lflag;
    out.cflag = t.c_cflag;
    static_assert(sizeof out.cc == sizeof t.c_cc);
    std::memcpy(out.cc, t.c_cc, sizeof out.cc);
    return true;
}

void MakeRaw(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) == 0) {
        t.c_lflag = 0;
        t.c_iflag = 0;
        t.c_oflag = 0;
        ::ioctl(fd, TCSETS2, &t);
    }
}

} // namespace serialtest
