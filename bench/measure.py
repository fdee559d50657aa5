"""Memory figures of the current process, read without disturbing what is measured.

Held memory is what the allocators report as in use: glibc's mallinfo2 (after malloc_trim) plus
the bytes in CPython's small-object arenas, which glibc never sees. Memory that a library maps
itself (Kuzu's buffer pool) is visible only in the resident set, so the RSS delta is kept as a
second figure. Peak figures come from VmHWM, reset before each workload through clear_refs.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import gc
import os
import re
import sys
import tempfile


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
        "fsmblks", "uordblks", "fordblks", "keepcost")]


def _load_libc():
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        libc.mallinfo2.restype = _MallInfo2
        libc.malloc_trim.argtypes = [ctypes.c_size_t]
        return libc
    except (OSError, AttributeError):
        return None


_LIBC = _load_libc()


def has_mallinfo() -> bool:
    return _LIBC is not None


def _status_kib(field: str) -> int | None:
    try:
        with open("/proc/self/status") as fh:
            for line in fh:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def rss_bytes() -> int:
    kib = _status_kib("VmRSS")
    return (kib or 0) * 1024


def peak_rss_bytes() -> int:
    kib = _status_kib("VmHWM")
    return (kib or 0) * 1024


def reset_peak() -> bool:
    """Reset VmHWM to the current RSS (Linux 4.0+); False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as fh:
            fh.write("5")
        return True
    except OSError:
        return False


_BLOCKS_RE = re.compile(r"# bytes in allocated blocks\s*=\s*([\d,]+)")


def pymalloc_bytes() -> int:
    """Bytes in use in CPython's object arenas, parsed from sys._debugmallocstats()."""
    if not hasattr(sys, "_debugmallocstats"):
        return 0
    sys.stderr.flush()
    with tempfile.TemporaryFile(mode="w+") as tmp:
        saved = os.dup(2)
        try:
            os.dup2(tmp.fileno(), 2)
            sys._debugmallocstats()
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        tmp.seek(0)
        match = _BLOCKS_RE.search(tmp.read())
    return int(match.group(1).replace(",", "")) if match else 0


def settle() -> None:
    """Collect garbage and hand free heap pages back, so the next figures are steady."""
    gc.collect()
    if _LIBC is not None:
        _LIBC.malloc_trim(0)
    arrow = sys.modules.get("pyarrow")
    if arrow is not None:  # Arrow's own pool keeps freed pages resident until told otherwise
        arrow.default_memory_pool().release_unused()


def allocated_bytes() -> int | None:
    """Bytes in use by glibc malloc and pymalloc; None without mallinfo2."""
    if _LIBC is None:
        return None
    info = _LIBC.mallinfo2()
    return int(info.uordblks + info.hblkhd) + pymalloc_bytes()


class Snapshot:
    """Memory figures at one moment; `held_since` and `rss_since` give the growth from another."""

    def __init__(self, settled: bool = True) -> None:
        """With `settled` false only the RSS is read: no collection, no allocator figures."""
        if settled:
            settle()
        self.allocated = allocated_bytes() if settled else None
        self.rss = rss_bytes()

    def held_since(self, before: "Snapshot") -> int | None:
        if self.allocated is None or before.allocated is None:
            return None
        return self.allocated - before.allocated

    def rss_since(self, before: "Snapshot") -> int:
        return self.rss - before.rss
