# ThreadPoolException and KillableThread (`_log`, `_DEBUG` and `_WARNING` come from
# the native side).
# Run by src/python/bind_threads.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import threading


class ThreadPoolException(Exception):
    def __init__(self, message="", *args):
        super().__init__(message, *args)
        self.message = message


class KillableThread(threading.Thread):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._stop_lock = threading.Lock()
        self._stop_request = None
        work = self.run

        def run_until_exit():
            # The exit kind ends the thread without an error report, whatever
            # thread exception hook is installed.
            try:
                work()
            except SystemExit:
                pass

        self.run = run_until_exit

    def terminate(self):
        if not self.is_alive():
            _log(_DEBUG, "Cannot terminate, thread must be started")
            return
        # SystemExit ends a thread without an error report.
        self.raise_exc(SystemExit)

    def raise_exc(self, exctype):
        if not isinstance(exctype, type):
            raise TypeError("Only types can be raised (not instances)")
        ident = self.ident
        if ident is None or not self.is_alive():
            _log(_WARNING, "Cannot terminate, could not determine the thread's id")
            return
        with self._stop_lock:
            if not self.is_alive():
                _log(_WARNING, f"Invalid thread id {ident}")
                return
            self._stop_request = exctype

    def stopRequested(self):
        with self._stop_lock:
            return self._stop_request is not None

    def checkStop(self):
        with self._stop_lock:
            request, self._stop_request = self._stop_request, None
        if request is not None:
            raise request
