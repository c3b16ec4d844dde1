"""The busy reports of a render server, for the tests that wait on them (the
Python module's tests and the end-to-end network tests)."""

import threading


class Busy:
    """The busy reports of a server, in the order they came."""

    def __init__(self):
        self.changed = threading.Condition()
        self.states = []

    def __call__(self, busy):
        with self.changed:
            self.states.append(busy)
            self.changed.notify_all()

    def wait_for(self, count, limit=30.0):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.states) >= count, limit)
