#!/usr/bin/python3
"""Prints one benchmark's figures: the daemon's side against the usual tool's.

    stats.py --name NAME --unit UNIT (--higher-is-better | --lower-is-better)
             --ours N [N ...] --theirs N [N ...] [--goal "<= 0.5"] [--tool NAME]

Each side's samples come from runs made side by side in one run of the
benchmark. The ratio is ours/theirs of the medians; the goal, when given, is
tested against it.
"""

import argparse
import operator
import statistics
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--tool", default="tool")
    direction = parser.add_mutually_exclusive_group(required=True)
    direction.add_argument("--higher-is-better", action="store_true")
    direction.add_argument("--lower-is-better", action="store_true")
    parser.add_argument("--ours", type=float, nargs="+", required=True)
    parser.add_argument("--theirs", type=float, nargs="+", required=True)
    parser.add_argument("--goal", help='for example ">= 0.95" or "<= 0.5"')
    args = parser.parse_args()

    def describe(samples):
        return "median %.2f  min %.2f  max %.2f  (n=%d)" % (
            statistics.median(samples), min(samples), max(samples), len(samples))

    ours = statistics.median(args.ours)
    theirs = statistics.median(args.theirs)
    ratio = ours / theirs if theirs else float("inf")
    verdict = ""
    if args.goal:
        op_text, value = args.goal.split()
        ops = {">=": operator.ge, "<=": operator.le, ">": operator.gt, "<": operator.lt}
        met = ops[op_text](ratio, float(value))
        verdict = "  goal %s: %s" % (args.goal, "met" if met else "MISSED")
    print("%s [%s]" % (args.name, args.unit))
    print("  kestrune: %s" % describe(args.ours))
    print("  %-8s: %s" % (args.tool, describe(args.theirs)))
    print("  ratio kestrune/%s: %.3f%s" % (args.tool, ratio, verdict))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
