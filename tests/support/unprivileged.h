#pragma once

#include <sys/types.h>
#include <unistd.h>

// Root may write any file, so a test of a file that cannot be written drops root's rights for as
// long as this lives (the whole process: every thread). For any other user it changes nothing.
struct Unprivileged
{
    static constexpr uid_t kNobody = 65534;
    const bool wasRoot = ::geteuid() == 0;
    const bool ok = !wasRoot || (::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0);

    Unprivileged() = default;
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    ~Unprivileged()
    {
        if (wasRoot) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
};
