"""Runs a command with io_uring refused to it: io_uring_setup fails with ENOSYS, as on a kernel
built without io_uring or under a container's seccomp profile that leaves it out.

    without_io_uring.py PROGRAM [ARGUMENT ...]
"""

import errno
import os
import sys

import seccomp

refuse = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
refuse.add_rule(seccomp.ERRNO(errno.ENOSYS), "io_uring_setup")
refuse.load()
os.execv(sys.argv[1], sys.argv[1:])
