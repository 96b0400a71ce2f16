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
