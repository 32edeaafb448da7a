"""Speed goals of `make bench`: medians of benchmarks run side by side in one process, printed as
one line per goal with its figure; the caller exits non-zero when any goal is missed."""
import json
import os
import statistics
import subprocess
import tempfile


def _ms(record):
    """A benchmark record's CPU time in milliseconds."""
    return record["cpu_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[record["time_unit"]]


class Goals:
    def __init__(self, build, label):
        self.build = build
        self.label = label
        self.missed = []
        print("%s: load average %.2f %.2f %.2f" % ((label,) + os.getloadavg()))

    def medians(self, binary, pattern, repetitions=5, interleave=False):
        """Median CPU time in milliseconds of each benchmark of `binary` matching `pattern`.
        With `interleave` the repetitions of all of them run in a random order, so a change in the
        machine's load during the run falls on both sides of a ratio instead of one."""
        extra = ["--benchmark_enable_random_interleaving=true"] if interleave else []
        runs = self._run(binary, pattern, ["--benchmark_repetitions=%d" % repetitions,
                                           "--benchmark_report_aggregates_only=true"] + extra)
        return {b["run_name"]: _ms(b) for b in runs if b.get("aggregate_name") == "median"}

    def times(self, binary, pattern):
        """CPU time in milliseconds of one run of each benchmark of `binary` matching `pattern`."""
        return {b["run_name"]: _ms(b) for b in self._run(binary, pattern, [])}

    def records(self, binary, pattern):
        """The JSON records (counters included) of one run of each benchmark matching `pattern`."""
        return self._run(binary, pattern, [])

    def _run(self, binary, pattern, extra):
        """The JSON records of `binary` run on the benchmarks matching `pattern`."""
        exe = os.path.join(self.build, "bench", binary)
        # The report goes to a file: the code under test may log on standard output.
        with tempfile.NamedTemporaryFile(suffix=".json") as report:
            subprocess.run([exe, "--benchmark_filter=" + pattern, "--benchmark_out_format=json",
                            "--benchmark_out=" + report.name] + extra, check=True, stdout=subprocess.DEVNULL)
            with open(report.name) as f:
                return json.load(f)["benchmarks"]

    def paired(self, binary, value, base, rounds=5):
        """Benchmarks `value` and `base` of `binary` run in turns, each in a process of its own
        (value then base, then base then value, ...), so both sides of each round see about the same
        load: the median of the rounds' ratios, with the medians of the two times."""
        ratios, values, bases = [], [], []
        for r in range(rounds):
            t = {}
            for name in ([value, base] if r % 2 == 0 else [base, value]):
                t.update(self.times(binary, "^%s$" % name))
            ratios.append(t[value] / t[base] if t[base] > 0 else float("inf"))
            values.append(t[value])
            bases.append(t[base])
        return statistics.median(ratios), statistics.median(values), statistics.median(bases)

    def ratio(self, what, value, base, goal, unit="ms"):
        """A ratio goal: value / base at most goal; the two figures are printed in `unit`."""
        r = value / base if base > 0 else float("inf")
        self._line(what, "%.2fx (%.3f %s / %.3f %s; goal <= %.2fx)" % (r, value, unit, base, unit, goal), r <= goal)

    def line_ratio(self, what, r, value, base, goal, unit="ms"):
        """A ratio goal from paired(): the median ratio at most goal, with the median times."""
        self._line(what, "%.2fx (median of rounds; %.3f %s / %.3f %s; goal <= %.2fx)" % (r, value, unit, base, unit, goal),
                   r <= goal)

    def below(self, what, ms, goal_ms):
        """A time goal: at most goal_ms milliseconds."""
        self._line(what, "%.2f ms (goal < %.0f ms)" % (ms, goal_ms), ms < goal_ms)

    def under(self, what, value, goal, unit):
        """A goal in any unit: value below goal."""
        self._line(what, "%.3g %s (goal < %g %s)" % (value, unit, goal, unit), value < goal)

    def info(self, what, text):
        print("%s: %-46s %s" % (self.label, what, text))

    def _line(self, what, text, met):
        if not met:
            self.missed.append(what)
        print("%s: %-46s %s%s" % (self.label, what, text, "" if met else "  MISSED"))

    def finish(self):
        """Prints the verdict; the process's exit status."""
        print("%s: %s" % (self.label, "all goals met" if not self.missed else
                          "goals missed: " + ", ".join(self.missed)))
        return 1 if self.missed else 0
