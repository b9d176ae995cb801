#!/usr/bin/python3
# The checker's reports for machines, read back as a CI system would: the
# JSON report validated against the schema in the repository with Debian's
# python3-jsonschema, the JUnit XML validated by xmllint against the rules
# of the two JUnit schemas CI servers use (junit/: the Ant task's and
# Jenkins' xUnit one) and parsed with a real XML parser, and both held
# against the module files themselves (sizes, SHA-256) and against each
# other. Broken modules that crash, hang, block or flood are checked in one
# run with sound ones after them: the report stays complete and valid.
#
#   check_reports.py <wine-run> <wine prefix> <panelhost.exe> <modules dir>
#                    <defective modules dir> <unruly modules dir> <schema> <scratch dir> <junit schemas dir>
import copy
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

import jsonschema

wine_run, prefix, panelhost, modules_dir, defective_dir, unruly_dir, schema_path, scratch, junit_schemas = sys.argv[1:10]
JUNIT_SCHEMAS = [os.path.join(junit_schemas, f) for f in ("ant_junit.xsd", "jenkins_junit.xsd")]
schema = json.load(open(schema_path, encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

failures = []
current = ""


def windows(path):
    return "Z:" + os.path.abspath(path)


def panelhost_run(*args):
    done = subprocess.run([wine_run, prefix, panelhost, *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    return done.returncode, done.stdout, done.stderr


def expect(condition, what):
    if not condition:
        failures.append(f"{current}: {what}")
    return condition


def read_json(path):
    data = json.load(open(path, "rb"))
    errors = sorted(validator.iter_errors(data), key=lambda e: list(e.path))
    expect(not errors, "the JSON report does not validate: " +
           "; ".join(f"{list(e.path)}: {e.message}" for e in errors[:5]))
    return data


def junit_schema_errors(path):
    """What each JUnit schema finds wrong with the file; empty when both accept it."""
    said = []
    for xsd in JUNIT_SCHEMAS:
        done = subprocess.run(["xmllint", "--noout", "--schema", xsd, path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        if done.returncode != 0 or not done.stderr.endswith(b" validates\n"):
            said.append(f"{os.path.basename(xsd)}: " + done.stderr.decode(errors="replace").strip()[-1500:])
    return said


def read_junit(path, validate=True):
    if validate:
        errors = junit_schema_errors(path)
        expect(not errors, "the JUnit report does not validate: " + "; ".join(errors))
    return ElementTree.parse(path).getroot()


def junit_total(junit, attribute):
    """A count over the run: the suites' counts added up, as a test view adds them."""
    return sum(int(suite.get(attribute)) for suite in junit.findall("testsuite"))


TIMESTAMP = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}")


def junit_times(junit):
    """Every suite and test case has its time; suites say when and where they ran, and each its own id."""
    suites = junit.findall("testsuite")
    expect([s.get("id") for s in suites] == [str(i) for i in range(len(suites))], "suite ids are not 0, 1, ...")
    for suite in suites:
        expect(TIMESTAMP.fullmatch(suite.get("timestamp") or "") and suite.get("hostname"),
               f"suite {suite.get('name')}: timestamp {suite.get('timestamp')!r}, hostname {suite.get('hostname')!r}")
        expect(float(suite.get("time", "-1")) >= 0, f"suite {suite.get('name')}: time {suite.get('time')!r}")
        untimed = [tc.get("name") for tc in suite.findall("testcase") if tc.get("time") is None]
        expect(not untimed, f"suite {suite.get('name')}: {len(untimed)} test cases have no time: {untimed[:3]}")


def checks_of(module, verdict=None, check_id=None):
    return [c for c in module["checks"] if (verdict is None or c["verdict"] == verdict) and
            (check_id is None or c["id"] == check_id)]


def totals_agree(report, junit):
    """The JSON's totals count its checks, and the JUnit file says the same."""
    expect(report["totals"]["modules"] == len(report["modules"]), "totals.modules is not the module count")
    suites = junit.findall("testsuite")
    expect(len(suites) == len(report["modules"]), f"{len(suites)} test suites for {len(report['modules'])} modules")
    for module, suite in zip(report["modules"], suites):
        counted = {v: len(checks_of(module, v)) for v in ("pass", "fail", "skipped")}
        t = module["totals"]
        expect(t == {"checks": len(module["checks"]), "passed": counted["pass"], "failed": counted["fail"],
                     "skipped": counted["skipped"]}, f"{module['file']}: totals {t} do not count its checks")
        expect(module["verdict"] == ("pass" if module["checks"] and not counted["fail"] else "fail"),
               f"{module['file']}: verdict {module['verdict']} with totals {t}")
        expect(suite.get("name") == module["file"], f"suite {suite.get('name')} for {module['file']}")
        testcases = suite.findall("testcase")
        expect(len(testcases) == len(module["checks"]) == int(suite.get("tests")),
               f"{module['file']}: {len(testcases)} test cases, {suite.get('tests')} tests, "
               f"{len(module['checks'])} checks")
        failed = [tc for tc in testcases if tc.find("failure") is not None]
        skipped = [tc for tc in testcases if tc.find("skipped") is not None]
        expect(len(failed) == counted["fail"] == int(suite.get("failures")),
               f"{module['file']}: {len(failed)} JUnit failures for {counted['fail']} failed checks")
        expect(len(skipped) == counted["skipped"] == int(suite.get("skipped")),
               f"{module['file']}: {len(skipped)} JUnit skips for {counted['skipped']} skipped checks")
        for tc, check in zip(testcases, module["checks"]):
            expect(tc.get("name") == f"{check['id']}: {check['subject']}", f"test case {tc.get('name')}")
            failure = tc.find("failure")
            if failure is not None:
                expect(failure.get("message") == check["message"] and failure.get("message"),
                       f"{module['file']}: failure message {failure.get('message')!r} for {check['message']!r}")
        properties = {p.get("name"): p.get("value") for p in suite.iter("property")}
        expect(properties.get("seed") == str(report["settings"]["seed"]), f"{module['file']}: no seed property")
        expect(properties.get("sha256") == (module["sha256"] or ""), f"{module['file']}: sha256 property")
    all_checks = sum(len(m["checks"]) for m in report["modules"])
    expect(junit_total(junit, "tests") == all_checks == report["totals"]["checks"], "run totals differ")
    junit_times(junit)


def one_path_style(report, junit):
    """Paths are written with backslashes alone, however the command line or a folder spelled them."""
    paths = [m["path"] for m in report["modules"]] + [e["path"] for e in report.get("skipped", [])]
    paths += [p.get("value") for p in junit.iter("property") if p.get("name") == "path"]
    expect(not [p for p in paths if "/" in p], f"paths with a slash: {[p for p in paths if '/' in p]}")


def files_agree(report):
    for module in report["modules"]:
        path = module["path"][2:] if module["path"].startswith("Z:") else module["path"]
        try:
            data = open(path.replace("\\", "/"), "rb").read()
        except OSError as e:
            expect(False, f"the report's path does not name the file checked: {e}")
            continue
        expect(module["size"] == len(data), f"{module['file']}: size {module['size']}, the file has {len(data)}")
        expect(module["sha256"] == hashlib.sha256(data).hexdigest(), f"{module['file']}: sha256 differs")


def report_run(name, *args, status):
    """One run writing both files; returns (json, junit root, stdout, stderr)."""
    json_path, xml_path = os.path.join(scratch, name + ".json"), os.path.join(scratch, name + ".xml")
    for p in (json_path, xml_path):
        if os.path.exists(p):
            os.remove(p)
    code, out, err = panelhost_run("check", *args, "--json", windows(json_path), "--junit", windows(xml_path))
    expect(code == status, f"exit status {code}, expected {status}\n{out.decode(errors='replace')[-3000:]}")
    report, junit = read_json(json_path), read_junit(xml_path)
    expect(report["complete"], "the report says it is incomplete")
    totals_agree(report, junit)
    one_path_style(report, junit)
    return report, junit, out, err


def module_named(report, file):
    for m in report["modules"]:
        if m["file"] == file:
            return m
    expect(False, f"no module {file} in the report")
    return {"checks": [], "totals": {}, "verdict": None}


speed = windows(os.path.join(modules_dir, "speed_dial.gau"))
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
# Held while the checker runs, as test-run holds it for the test programs:
# the suite's runner ends the prefix's Wine server only when no test holds it.
in_use = open(os.path.realpath(prefix) + ".in-use", "w")
fcntl.flock(in_use, fcntl.LOCK_SH)

# --- The real modules' folder ------------------------------------------------------

def modules_folder():
    report, junit, out, _ = report_run("modules", windows(modules_dir), status=0)
    expected = sorted(f for f in os.listdir(modules_dir) if f.lower().endswith((".gau", ".dll")))
    expect([m["file"] for m in report["modules"]] == expected, f"modules {[m['file'] for m in report['modules']]}")
    with open(os.path.join(modules_dir, "gauges.txt"), encoding="utf-8") as data:
        named = sorted(line.split()[1] for line in data if line.split()[:1] == ["module"])
    expect(expected == named, f"the folder holds {expected}, its gauge data names {named}")
    expect(report["verdict"] == "pass", "the real modules do not pass")
    expect(report["settings"]["seed"] == 610 and report["settings"]["rounds"] == 30, f"settings {report['settings']}")
    expect(b"(seed 610, 30 rounds)" in out, "the lines for people do not name the seed")
    skipped = report["totals"]["skipped"]
    total = f"total: all {len(expected)} modules passed, {report['totals']['checks'] - skipped} checks passed " \
            f"({skipped} skipped)\n".encode()
    expect(out.endswith(total), f"the run does not end with its grand total {total!r}: {out[-200:]!r}")
    expect(all(float(s.get("time")) > 0 for s in junit.findall("testsuite")), "a module's checks took no time")
    files_agree(report)
    for m in report["modules"]:
        expect(len(checks_of(m, "pass", "run.unload")) == 1, f"{m['file']}: no passing run.unload")
        expect(len(checks_of(m, "skipped", "run.cycle")) == 1, f"{m['file']}: run.cycle not skipped without --strict")



# --- Broken modules in one run: crash, hang, a blocked process, a flood, an exit -----

def broken_modules():
    broken = [(defective_dir, "defective_crash_in_update.gau", "run.update", "stack overflow"),
              (defective_dir, "defective_hang_in_click.gau", "run.click", "did not return within 1 s"),
              (unruly_dir, "unruly_block.gau", "run.update", "hung the run's process"),
              (unruly_dir, "unruly_flood.gau", "run.output", "more bytes were dropped"),
              (unruly_dir, "unruly_exit_process.gau", "run.update", "ended the run's process"),
              (defective_dir, "defective_sound.gau", None, None)]
    report, junit, out, _ = report_run("broken", "--timeout", "1", *[windows(os.path.join(d, f)) for d, f, _, _ in broken],
                                     status=1)
    expect(report["verdict"] == "fail", "a run with broken modules does not fail")
    failed = report["totals"]["failed"]
    expect(f"total: 5 of 6 modules failed, {failed} of {report['totals']['checks']} checks failed".encode() in out,
           f"no grand total of the failed run: {out[-300:]!r}")
    expect(len(report["modules"]) == len(broken), f"{len(report['modules'])} modules reported of {len(broken)}")
    files_agree(report)
    for _, file, check_id, text in broken:
        m = module_named(report, file)
        if check_id is None:
            expect(m["verdict"] == "pass", f"{file} after the broken ones does not pass")
            continue
        expect(m["verdict"] == "fail", f"{file} passes")
        expect(any(text in c["message"] for c in checks_of(m, "fail", check_id)),
               f"{file}: no failed {check_id} saying {text!r}: {checks_of(m, 'fail')}")
        expect(checks_of(m, "pass", "run.load"), f"{file}: its load is not reported")



# --- The report alone on the standard output -----------------------------------------

def report_on_standard_output():
    code, out, err = panelhost_run("check", "window_hotspot.dll", "--json", "-")
    expect(code == 0, f"exit status {code}")
    expect(b"total:" not in err, "a run of one module has a grand total")
    try:
        alone = json.loads(out.decode("utf-8"))
        errors = list(validator.iter_errors(alone))
        expect(not errors, f"standard output does not validate: {errors[:1]}")
        expect([m["file"] for m in alone["modules"]] == ["window_hotspot.dll"], "not the one module")
    except ValueError as e:
        expect(False, f"standard output is not the JSON report alone ({e}): {out[:300]!r}")
    expect(b"PASS click row 1" in err, "the lines for people are not on the standard error")



# --- Seeds replay, rounds count ---------------------------------------------------------

def seeds_replay():
    runs = {}
    for name, seed in (("seed_a", "7"), ("seed_b", "7"), ("seed_c", "8")):
        report_run(name, speed, "--seed", seed, status=0)
        runs[name] = open(os.path.join(scratch, name + ".json"), "rb").read()
    expect(runs["seed_a"] == runs["seed_b"], "the same seed gives another report")
    a, c = json.loads(runs["seed_a"]), json.loads(runs["seed_c"])
    frames = [checks_of(r["modules"][0], "pass", "run.frames")[0]["message"] for r in (a, c)]
    expect(frames[0] != frames[1], f"seeds 7 and 8 sweep the same values: {frames[0]}")
    expect("seed 7" in frames[0] and "seed 8" in frames[1], f"the frames check does not name its seed: {frames}")
    other = [(x["subject"], x["message"]) for x, y in zip(a["modules"][0]["checks"], c["modules"][0]["checks"])
             if x != y and x["id"] != "run.frames"]
    expect(not other, f"another seed changes more than the swept values: {other}")


def rounds():
    report, _, _, _ = report_run("rounds", speed, windows(os.path.join(defective_dir, "defective_update_faults.gau")),
                                 "--rounds", "5", status=1)
    expect(report["settings"]["rounds"] == 5, f"settings {report['settings']}")
    frames = checks_of(report["modules"][0], "pass", "run.frames")
    expect(frames and frames[0]["message"].startswith("5 rounds of update"), f"frames check {frames}")
    faults = checks_of(report["modules"][1], "fail", "run.update")
    expect(faults and faults[0]["subject"] == "run: update routine (frame 1 of 5)", f"update failure {faults}")



def long_run():
    """The documented most rounds: every real module passes, its run's end whole."""
    report, _, out, _ = report_run("long", windows(modules_dir), "--rounds", "100000", status=0)
    expect(report["verdict"] == "pass", "the real modules do not pass 100000 rounds: " +
           "; ".join(f"{m['file']}: {c['subject']}: {c['message']}" for m in report["modules"]
                     for c in checks_of(m, "fail")))
    for m in report["modules"]:
        frames = checks_of(m, "pass", "run.frames")
        expect(frames and frames[0]["message"].startswith("100000 rounds"), f"{m['file']}: frames check {frames}")



# --- Text a module supplies ----------------------------------------------------------

def forged_name():
    """A gauge name holding line breaks and report lines adds no check to any report: the name is refused
    by the gauge header's check, and the rest reads as it does for the sound module."""
    sound = windows(os.path.join(defective_dir, "defective_sound.gau"))
    forged = windows(os.path.join(defective_dir, "defective_forged_name.gau"))
    report, junit, out, _ = report_run("forged", sound, forged, status=1)
    plain, named = report["modules"]
    ids = [c["id"] for c in plain["checks"]]
    static = ids[:ids.index("version.resource") + 1]
    expect([c["id"] for c in named["checks"]] == static + ["run"],
           f"the forged name changes the checks: {[(c['id'], c['subject']) for c in named['checks']]}")
    expect(not [c for c in named["checks"] if "forged" in c["subject"] or "forged" in c["message"]],
           "a check came from the name")
    header = checks_of(named, "fail", "gauge.header")
    expect(header and "a line break" in header[0]["message"], f"the name's refusal: {header}")
    text = out.decode("utf-8", errors="replace").splitlines()
    expect(not [l for l in text if l.startswith(("PASS run.kill", "FAIL run.unload", "DONE"))],
           "the text report has the name's lines as lines of its own")
    checks = [l for l in text if l.startswith(("PASS ", "FAIL ", "SKIP "))]
    expect(len(checks) == len(plain["checks"]) + len(named["checks"]),
           f"{len(checks)} check lines in the text report for {len(plain['checks']) + len(named['checks'])} checks")
    for suite in junit.findall("testsuite"):
        expect(not [tc for tc in suite.findall("testcase") if "forged" in tc.get("name")],
               "a JUnit test case came from the name")



# --- Strict -----------------------------------------------------------------------------

def strict():
    report, _, _, _ = report_run("strict", speed, "window_hotspot.dll", "--strict", status=0)
    dial, hotspot = report["modules"]
    expect(report["settings"]["strict"] is True, "settings do not say strict")
    sweep = checks_of(dial, "pass", "run.value-callbacks")
    expect(sweep and sweep[0]["message"].startswith("100000 draws from seed 610"), f"value sweep {sweep}")
    for m in (dial, hotspot):
        expect(checks_of(m, "pass", "run.cycle"), f"{m['file']}: no passing run.cycle")
    clicks = checks_of(hotspot, "pass", "run.click")
    expect(clicks and clicks[0]["message"].startswith("clicked twice"), f"hotspot clicks {clicks}")
    expect(checks_of(hotspot, "skipped", "run.value-callbacks"), "the hotspot's missing callbacks are not a skip")



# --- Names outside ASCII, an empty folder, report files that cannot be made -----------

def names_outside_ascii():
    folder = os.path.join(scratch, "jauges à cœur")
    os.makedirs(folder)
    shutil.copy(os.path.join(defective_dir, "defective_sound.gau"), os.path.join(folder, "défaut ✓.gau"))
    open(os.path.join(folder, "notes.txt"), "w").write("not a module")
    report, _, _, _ = report_run("unicode", windows(folder), status=0)
    expect([m["file"] for m in report["modules"]] == ["défaut ✓.gau"], f"modules {[m['file'] for m in report['modules']]}")
    files_agree(report)


def empty_folder():
    empty = os.path.join(scratch, "empty folder")
    os.makedirs(empty)
    report, _, _, _ = report_run("empty", windows(empty), status=1)
    failed = checks_of(report["modules"][0], "fail", "file") if report["modules"] else []
    expect(failed and "holds no module files" in failed[0]["message"], f"empty folder {report['modules']}")
    expect(report["modules"] and report["modules"][0]["size"] is None, "an empty folder has a size")


def usage():
    code, out, err = panelhost_run("check", "window_hotspot.dll",
                                   "--json", windows(os.path.join(scratch, "no such folder", "r.json")))
    expect(code == 2 and err.endswith(b"r.json cannot be written: its folder does not exist (error 3)\n"),
           f"a report file in no folder: exit status {code}, said {err[-300:]!r}")
    for args in (["--json", "-", "--junit", "-"],
                 ["--seed", "-1"], ["--rounds", "0"], ["--timeout", "0.0004"]):
        code, out, err = panelhost_run("check", "window_hotspot.dll", *args)
        expect(code == 2, f"check {' '.join(args)}: exit status {code}, expected 2")


# --- Report files that clash, a module that replaces its file, a folder's odd entries --

def clashing_report_files():
    folder = os.path.join(scratch, "clash")
    os.makedirs(folder)
    module = os.path.join(folder, "victim.gau")
    shutil.copy(os.path.join(defective_dir, "defective_sound.gau"), module)
    os.link(module, os.path.join(folder, "another name of victim.bin"))
    before = open(module, "rb").read()
    report = os.path.join(folder, "r.json")
    # The same file by the same name, by another spelling, the module by its
    # name (inside the folder checked) and by a second hard link.
    for args, said in ((["--json", windows(report), "--junit", windows(report)], "name the same file"),
                       (["--json", windows(report), "--junit", windows(os.path.join(folder, ".", "R.JSON"))],
                        "name the same file"),
                       (["--json", windows(module)], "which is a module being checked"),
                       (["--junit", windows(os.path.join(folder, "another name of victim.bin"))],
                        "which is a module being checked")):
        code, out, err = panelhost_run("check", windows(folder), *args)
        expect(code == 2 and said.encode() in err, f"check {' '.join(args)}: exit status {code}, said {err[-300:]!r}")
        expect(not os.path.exists(report) and not os.path.exists(os.path.join(folder, "R.JSON")),
               f"check {' '.join(args)}: a report was written")
        expect(open(module, "rb").read() == before, f"check {' '.join(args)}: the module file was overwritten")
        expect(b"checking" not in out + err, f"check {' '.join(args)}: modules were checked")


def module_replaces_its_file():
    folder = os.path.join(scratch, "replaced")
    os.makedirs(folder)
    module = os.path.join(folder, "unruly_replace_own_file.gau")
    shutil.copy(os.path.join(unruly_dir, "unruly_replace_own_file.gau"), module)
    data = open(module, "rb").read()
    report, junit, _, _ = report_run("replaced", windows(module), status=0)
    expect(open(module, "rb").read() != data and os.path.exists(module + ".moved"),
           "the module did not replace its file: the case shows nothing")
    m = report["modules"][0]
    expect(m["size"] == len(data) and m["sha256"] == hashlib.sha256(data).hexdigest(),
           f"size {m['size']} and sha256 {m['sha256']} are not of the file checked ({len(data)} bytes)")


def odd_folder_entries():
    folder = os.path.join(scratch, "odd entries")
    os.makedirs(folder)
    shutil.copy(os.path.join(defective_dir, "defective_sound.gau"), os.path.join(folder, "sound.gau"))
    os.mkfifo(os.path.join(folder, "pipe.gau"))
    os.symlink("/dev/null", os.path.join(folder, "null.dll"))
    report, _, out, _ = report_run("odd", windows(folder), status=0)
    expect([m["file"] for m in report["modules"]] == ["sound.gau"], f"modules {[m['file'] for m in report['modules']]}")
    skipped = {e["path"].replace("\\", "/").rsplit("/", 1)[-1]: e["why"] for e in report.get("skipped", [])}
    expect(skipped.keys() == {"pipe.gau", "null.dll"}, f"skipped {skipped}")
    expect("pipe" in skipped.get("pipe.gau", "") and "character device" in skipped.get("null.dll", ""),
           f"why skipped: {skipped}")
    expect(b"pipe.gau: is a pipe" in out and b"null.dll: is a character device" in out,
           f"the lines for people do not say what was skipped: {out[:400]!r}")
    # A link that loops, named as the module to check.
    loop = os.path.join(scratch, "loop.gau")
    os.symlink("loop.gau", loop)
    report, _, _, _ = report_run("loop", windows(loop), status=1)
    failed = checks_of(report["modules"][0], "fail", "file") if report["modules"] else []
    expect(failed and "symbolic link that loops" in failed[0]["message"], f"a looping link: {failed}")


def report_while_running():
    """Read while the run goes on: valid, incomplete, no pass, the first module in it."""
    json_path, xml_path = os.path.join(scratch, "while running.json"), os.path.join(scratch, "while running.xml")
    sound = windows(os.path.join(defective_dir, "defective_sound.gau"))
    block = windows(os.path.join(unruly_dir, "unruly_block.gau"))  # holds the run some 16 s
    run = subprocess.Popen([wine_run, prefix, panelhost, "check", "--timeout", "1", sound, block,
                            "--json", windows(json_path), "--junit", windows(xml_path)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    seen, seen_xml, deadline = None, None, time.monotonic() + 120
    while seen is None and run.poll() is None and time.monotonic() < deadline:
        try:
            data = json.load(open(json_path, "rb"))
            xml_bytes = open(xml_path, "rb").read()
            xml = ElementTree.fromstring(xml_bytes)
            if data["modules"] and xml.findall("testsuite"):
                seen, seen_xml = data, xml
                # Kept as it was read: the run goes on rewriting the file.
                open(os.path.join(scratch, "while running seen.xml"), "wb").write(xml_bytes)
        except (OSError, ValueError, ElementTree.ParseError):  # not there yet, or being written
            pass
        time.sleep(0.1)
    try:
        run.wait(timeout=240)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    expect(seen is not None, "no report held the first module while the second ran")
    if seen is not None:
        errors = list(validator.iter_errors(seen))
        expect(not errors, f"the report written while running does not validate: {errors[:1]}")
        expect(seen["complete"] is False and seen["verdict"] == "fail",
               f"while running: complete {seen['complete']}, verdict {seen['verdict']}")
        expect([m["file"] for m in seen["modules"]] == ["defective_sound.gau"], "not the first module")
        # The test view: the unfinished run is an error, not a pass.
        read_junit(os.path.join(scratch, "while running seen.xml"))
        errors = [e for tc in seen_xml.iter("testcase") for e in tc.findall("error")]
        expect(len(errors) == 1 and junit_total(seen_xml, "errors") == 1, "the unfinished JUnit report has no error")
    final, final_xml = read_json(json_path), read_junit(xml_path)
    expect(final["complete"] and final["verdict"] == "fail", "the finished report")
    expect(junit_total(final_xml, "errors") == 0 and not list(final_xml.iter("error")), "the finished JUnit report errs")


def fields_added_within_the_version():
    """A later host of version 1 may add fields to any object of the report: the shipped schema still accepts it."""
    folder = os.path.join(scratch, "added fields")
    os.makedirs(folder)
    shutil.copy(os.path.join(defective_dir, "defective_sound.gau"), os.path.join(folder, "sound.gau"))
    os.mkfifo(os.path.join(folder, "pipe.gau"))
    report, _, _, _ = report_run("added fields", windows(folder), status=0)
    expect(report.get("skipped") and report["modules"] and report["modules"][0]["checks"],
           "the report has no skipped entry or no check to add a field to: the case shows nothing")
    grown = copy.deepcopy(report)
    objects = [grown, grown["host"], grown["settings"], grown["totals"]] + grown["skipped"]
    for m in grown["modules"]:
        objects += [m, m["totals"]] + m["checks"]
    for o in objects:
        o["added_in_a_later_host"] = {"any": ["value", 1]}
    errors = list(validator.iter_errors(grown))
    expect(not errors, "a report with added fields does not validate: " +
           "; ".join(f"{list(e.path)}: {e.message}" for e in errors[:3]))


CASES = [
    ('the modules folder', modules_folder),
    ('broken modules', broken_modules),
    ('--json -', report_on_standard_output),
    ('--seed', seeds_replay),
    ('--rounds', rounds),
    ('--strict', strict),
    ('--rounds 100000', long_run),
    ('a gauge name with report lines in it', forged_name),
    ('a folder with a name outside ASCII', names_outside_ascii),
    ('an empty folder', empty_folder),
    ('usage', usage),
    ('clashing report files', clashing_report_files),
    ('a module that replaces its own file', module_replaces_its_file),
    ("a folder's entries that are no module file", odd_folder_entries),
    ('fields added within the version', fields_added_within_the_version),
    ('the report while the run goes on', report_while_running),
]

for current, case in CASES:
    try:
        case()
    except Exception as e:  # a report that cannot be read fails its case, the others still run
        expect(False, f"{type(e).__name__}: {e}")
cases = len(CASES)

for f in failures:
    print("FAIL", f)
print(f"check reports: {cases - len({f.split(':')[0] for f in failures})} of {cases} cases passed")
if not failures:
    print(f"check reports: all {cases} cases passed")
sys.exit(1 if failures else 0)
