"""The best-of timing the small benchmark scripts share."""

from __future__ import annotations

import time


def best_ms(fn, reps: int) -> float:
    """Milliseconds of the fastest of `reps` calls of `fn`, after one untimed warm-up call
    (which builds what a first use builds, such as an id index)."""
    fn()
    best = float("inf")
    for _ in range(reps):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0
