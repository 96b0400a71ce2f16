"""Renders on several Python threads at once, and on several pixel threads, give the bytes of
one render on one thread."""
import concurrent.futures

import numpy as np

from conftest import pattern


def test_threads_give_the_bytes_of_one_thread(effect):
    own, reveal = pattern(192, 256, 16, 1), pattern(96, 128, 16, 2)
    options = dict(gradient="noise:40,5", completion=45, softness=15, displacement_amount=60)
    expected = effect.render(own, reveal, threads=1, **options)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = [pool.submit(effect.render, own, reveal, threads=threads, **options)
                for threads in (0, 1, 2, 3, 0, 2, 1, 3)]
        for job in jobs:
            np.testing.assert_array_equal(job.result(), expected)


def test_a_sequence_shared_by_threads_gives_each_frame_once(effect):
    own, reveal = pattern(64, 80, 8, 3), pattern(64, 80, 8, 4)
    options = dict(gradient="radial:0.4,0.6", frames=12, easing="in-out", softness=30)
    expected = [frame.tobytes() for frame in effect.sequence(own, reveal, **options)]
    shared = effect.sequence(own, reveal, **options)

    def take_all():
        return [frame.tobytes() for frame in shared]

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        taken = [frame for job in [pool.submit(take_all) for _ in range(3)] for frame in job.result()]
    assert sorted(taken) == sorted(expected)


def test_a_signal_stops_a_render_and_raises_its_exception(effect):
    """Ctrl-C during a long render: Python's handler runs while the frame renders, the render
    stops at its next progress report, and the handler's exception comes out of render(). The
    interrupted render takes a fraction of the whole one (the iterate reports its progress eight
    times on one thread)."""
    import signal
    import time

    own, reveal = pattern(1080, 1920, 8, 5), pattern(1080, 1920, 8, 6)
    options = dict(gradient="noise:20,1", completion=50, displacement_amount=500, threads=1)
    started = time.monotonic()
    effect.render(own, reveal, **options)
    whole = time.monotonic() - started

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, whole / 10)
        started = time.monotonic()
        try:
            effect.render(own, reveal, **options)
        except KeyboardInterrupt:
            pass
        else:
            raise AssertionError("the render ran to its end")
        assert time.monotonic() - started < whole * 0.7
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
