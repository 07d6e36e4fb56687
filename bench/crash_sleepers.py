#!/usr/bin/env python3
# What a program's sleeping threads see while the crash reporter reads their
# stacks, and how long the report takes. Runs crash_host's sleepers (workers
# asleep in poll, nanosleep, read on a pipe, a condition wait and epoll_wait)
# with the box driver, raising a fatal signal (sleepers-segv) or an exception
# (sleepers-exception) once all sleep; prints per run the threads in the
# report, whether every sleeper's function is named, the failing process's
# end and the complete report (ms after the error), and how each call ended
# ("EINTR", or its natural end; a fatal run shows only calls that returned
# before the process ended). "refuse" runs the host under a seccomp filter
# that refuses ptrace (the in-process fallback).
# Usage: crash_sleepers.py BUILD-DIR sleepers-segv|sleepers-exception RUNS [refuse]
import json, os, shutil, subprocess, sys, tempfile, time, re
build, scenario, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
refuse = len(sys.argv) > 4
fatal = scenario.endswith('segv')
for run in range(runs):
    d = tempfile.mkdtemp(prefix='p17m-')
    shutil.copy2(f'{build}/tests/crash/crash_host', d)
    shutil.copy2(f'{build}/vantrel-crash-report', d)
    os.makedirs(d + '/tmp')
    env = dict(os.environ, LD_PRELOAD=f'{build}/tests/crash/libcrash_box_driver.so', VANTREL_TEST_BOX_LOG=d + '/log',
               XDG_STATE_HOME=d + '/state', XDG_CONFIG_HOME=d + '/config', QT_QPA_PLATFORM='offscreen', TMPDIR=d + '/tmp')
    env.pop('XDG_RUNTIME_DIR', None)
    if refuse:
        env['CRASH_HOST_REFUSE_PTRACE'] = '1'
    if fatal:
        env['VANTREL_TEST_BOX_SCRIPT'] = 'click:Button3'
        env['VANTREL_TEST_BOX_SCRIPT_2'] = 'wait-report,crashErrorBox:escape'
    else:
        env['VANTREL_TEST_BOX_SCRIPT'] = 'click:Button3,wait-report,crashErrorBox:escape,wait-log:sleepers-done,quit'
    p = subprocess.Popen([d + '/crash_host', scenario], cwd=d, env=env, stderr=open(d + '/stderr', 'w'))
    p.wait(120)
    death = time.time() * 1000
    report = d + '/bugreport.txt'
    for _ in range(600):
        body = open(report, 'rb').read() if os.path.exists(report) else b''
        if body.endswith(b'\r\n\r\n') and b'could not be named yet' not in body:
            break
        time.sleep(0.05)
    done = os.stat(report).st_mtime * 1000
    log = [json.loads(l) for l in open(d + '/log') if l.strip()]
    asleep = next(o['t'] for o in log if o.get('host') == 'sleepers-asleep')
    seen = {o['sleeper']: f"{o['result']} {o['ms']:.0f}ms" for o in log if 'sleeper' in o}
    text = open(report, errors='replace').read()
    threads = len(re.findall(r'^(?:main )?thread \d+', text, re.M)) + 1
    names = all(n in text for n in ['sleepInPoll', 'sleepInNanosleep', 'sleepInRead', 'sleepInCondWait', 'sleepInEpoll'])
    print(f'threads={threads} names={names} exit={p.returncode} death={death - asleep:.0f}ms report={done - asleep:.0f}ms',
          json.dumps(seen))
    shutil.rmtree(d)
