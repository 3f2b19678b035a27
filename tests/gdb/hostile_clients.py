#!/usr/bin/env python3
"""The runner's GDB server against careless and hostile clients, one row per case.

Every row starts the runner on our gdbtest cartridge, talks to it over a raw socket and checks
what comes back and how the runner ends. Usage: hostile_clients.py RUNNER ROM [ROW...]
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

RUNNER, ROM = sys.argv[1], sys.argv[2]
ONLY = set(sys.argv[3:])

# Labels of roms/gdbtest.S.
SUM = 0x80000410
AGAIN = 0x80000418  # the loop's closing branch, not taken in the fifth round
STORE = 0x80000420  # the store of the sum (t1) to RESULT
SPIN = 0x80000428  # the endless loop after the store
RESULT = 0x80000200
T0, T1 = 8, 9
START = 0xA4000040  # where the boot code starts: the first stop


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def frame(payload):
    data = payload.encode("latin-1") if isinstance(payload, str) else payload
    return b"$" + data + b"#%02x" % (sum(data) & 0xFF)


class Runner:
    """The runner with --gdb 0, its stdout and stderr in files."""

    def __init__(self, *args, port="0", env=None):
        self.dir = tempfile.mkdtemp(prefix="gdb-hostile-")
        self.out = open(os.path.join(self.dir, "out"), "w+")
        self.err = open(os.path.join(self.dir, "err"), "w+")
        self.proc = subprocess.Popen([RUNNER, "--gdb", port, *args, ROM], stdout=self.out,
                                     stderr=self.err, env=dict(os.environ, **(env or {})))
        self.port = None
        deadline = time.time() + 10
        while time.time() < deadline:
            m = re.search(r"^gdb: listening on 127\.0\.0\.1:(\d+)$", self.stderr(), re.M)
            if m:
                self.port = int(m.group(1))
                return
            if self.proc.poll() is not None:
                return
            time.sleep(0.02)
        raise Failure("the runner never listened")

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def stdout(self):
        with open(self.out.name) as f:
            return f.read()

    def wait_for_line(self, line, seconds):
        """True once LINE is a whole line of stderr, false when SECONDS pass first."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if re.search("^" + re.escape(line) + "$", self.stderr(), re.M):
                return True
            time.sleep(0.05)
        return False

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def wait(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("the runner did not end within %g s" % seconds)

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        """Ends the runner if it still runs and removes its files (a failure printed them)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """A raw protocol client in no-ack mode."""

    def __init__(self, runner):
        self.sock = socket.create_connection(("127.0.0.1", runner.port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.sock.sendall(frame("QStartNoAckMode"))
        check(self.packet() == "OK", "no-ack mode was not accepted")

    def send(self, data):
        self.sock.sendall(data)

    def packet(self, timeout=10.0):
        """The next packet's payload, skipping acks; None when none comes in time."""
        deadline = time.time() + timeout
        while True:
            m = re.search(rb"\$([^#]*)#[0-9a-fA-F]{2}", self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                return m.group(1).decode("latin-1")
            left = deadline - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buffer += data

    def ask(self, payload, timeout=10.0):
        self.send(frame(payload))
        return self.packet(timeout)

    def expect_stop(self, kind, what, timeout=10.0):
        reply = self.packet(timeout)
        check(reply is not None and reply.startswith(kind),
              "%s: expected a %s stop reply, got %r" % (what, kind, reply))
        return reply

    def expect_silence(self, what, seconds=0.5):
        reply = self.packet(seconds)
        check(reply is None, "%s: an unasked packet %r" % (what, reply))

    def close(self):
        self.sock.close()


def stop_pc(reply):
    m = re.search(r"25:([0-9a-f]{8});", reply)
    check(m is not None, "no pc in the stop reply %r" % reply)
    return int(m.group(1), 16)


def still_serving(client, what):
    check(client.ask("?") is not None, "%s: the connection no longer answers" % what)
    check(client.ask("g") is not None and len(client.ask("g")) == 72 * 8,
          "%s: 'g' is not answered" % what)


# --- Rows ---------------------------------------------------------------------------------------

def interrupt_in_the_same_send(runner):
    c = Client(runner)
    c.send(frame("c") + b"\x03")
    reply = c.expect_stop("T02", "c and the interrupt in one send")
    check(stop_pc(reply) == START, "the run went on before the interrupt stopped it")
    c.expect_silence("after the one stop")
    still_serving(c, "after the stop")
    # A second run and a second interrupt stop it again: the run has not ended.
    c.send(frame("c"))
    time.sleep(0.05)
    c.send(b"\x03")
    c.expect_stop("T02", "the second interrupt")
    c.send(frame("k"))
    runner.wait(10)
    check("stopped: killed by the debugger" in runner.stderr(), "no kill line")


def two_interrupts_1ms_apart(runner):
    # 1 ms apart, and further: the second may come while the run is stopping, or after.
    c = Client(runner)
    for round, gap in enumerate([0.001] * 4 + [0.002, 0.004, 0.008, 0.016, 0.032]):
        c.send(frame("c"))
        time.sleep(0.05)
        c.send(b"\x03")
        time.sleep(gap)
        c.send(b"\x03")
        c.expect_stop("T02", "round %d" % round)
        c.expect_silence("round %d: one stop for two interrupts" % round)
        still_serving(c, "round %d" % round)
    check(runner.alive(), "the run ended")
    c.send(frame("k"))
    runner.wait(10)
    check("stopped: killed by the debugger" in runner.stderr(),
          "the run did not go on until the kill:\n" + runner.stderr())


def interrupt_storm_then_close(runner):
    c = Client(runner)
    c.send(frame("c"))
    time.sleep(0.05)
    for _ in range(200):
        c.send(b"\x03" * 50)
    c.expect_stop("T02", "the storm")
    c.expect_silence("one stop for the storm")
    # Interrupts while it holds are dropped, not answered.
    c.send(b"\x03" * 100)
    c.expect_silence("interrupts while holding")
    still_serving(c, "after the storm")
    c.close()
    # The rest of the run, without the debugger; under a sanitizer on a loaded host that takes a
    # while, and a leftover stop request would end it at once with a different stop line.
    runner.wait(180)
    err = runner.stderr()
    check("gdb: detached" in err, "no detach line")
    check("stopped: instruction limit" in err, "the run did not go on to its limit:\n" + err)


def breakpoint_ahead_with_interrupt(runner):
    # A breakpoint one instruction ahead, `c` and the interrupt together: one stop, and the stop
    # request it made does not linger to stop a later run.
    c = Client(runner)
    check(c.ask("Z0,%x,4" % (START + 4)) == "OK", "Z0 refused")
    c.send(frame("c") + b"\x03")
    c.expect_stop("T0", "c with the interrupt")
    c.expect_silence("one stop")
    check(c.ask("z0,%x,4" % (START + 4)) == "OK", "z0 refused")
    check(c.ask("Z0,%x,4" % SUM) == "OK", "Z0 refused")
    for round in range(2):
        c.send(frame("c"))
        reply = c.expect_stop("T05", "continue %d to the next breakpoint" % round)
        check(stop_pc(reply) == SUM, "continue %d held at %08x" % (round, stop_pc(reply)))
    # The same with the interrupt in a send of its own just after `c`.
    check(c.ask("Z0,%x,4" % (SUM + 4)) == "OK", "Z0 refused")
    c.send(frame("c"))
    time.sleep(0.001)
    c.send(b"\x03")
    c.expect_stop("T0", "c, then the interrupt")
    c.expect_silence("one stop")
    check(c.ask("z0,%x,4" % (SUM + 4)) == "OK", "z0 refused")
    c.send(frame("c"))
    reply = c.expect_stop("T05", "the next continue")
    check(stop_pc(reply) == SUM, "the next continue held at %08x" % stop_pc(reply))
    c.send(frame("k"))
    runner.wait(10)


def flood_of_packets_while_running(runner):
    # Whatever a client sends during a run, the runner keeps at most a few packets of it: it stops
    # reading, and TCP makes the client wait. The run has no limit, so it outlasts the flood
    # however fast the machine runs: a run that ended meanwhile would close the connection on
    # what it had not read, and the client's next send would fail on the reset.
    c = Client(runner)
    c.send(frame("c"))
    c.sock.setblocking(False)
    chunk = frame("m80000000,4") * 4096
    offered, sent, deadline = 300 << 20, 0, time.time() + 3
    while time.time() < deadline and sent < offered:
        try:
            sent += c.sock.send(chunk)
        except BlockingIOError:
            time.sleep(0.01)
    rss = runner.rss_kib()
    check(rss < 64 << 10, "resident size %d KiB after %d bytes sent" % (rss, sent))
    check(sent < offered, "the runner read all %d bytes sent during the run" % sent)
    check(runner.alive(), "the run ended during the flood:\n" + runner.stderr())
    # What waits unsent keeps a graceful close from arriving: the client resets the connection.
    # The session ends and the run goes on without the debugger, until the runner's own SIGINT.
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
    check(runner.wait_for_line("gdb: detached", 60), "the closed connection was not seen")
    check(runner.alive(), "the run did not go on after the detach:\n" + runner.stderr())
    runner.proc.send_signal(signal.SIGINT)
    runner.wait(30)
    check("stopped: stop request" in runner.stderr(), "no stop line:\n" + runner.stderr())


def flood_of_noise_then_interrupt(runner):
    c = Client(runner)
    c.send(frame("c"))
    noise = b"x" * 65536
    for _ in range(1600):  # 100 MiB
        c.send(noise)
    rss = runner.rss_kib()
    check(rss < 64 << 10, "resident size %d KiB after 100 MiB of noise" % rss)
    c.send(b"\x03")
    c.expect_stop("T02", "the interrupt after the noise")
    still_serving(c, "after the noise")
    c.send(frame("k"))
    runner.wait(10)


def sigint_against_a_client_that_stopped_reading(runner):
    # The client asks and asks and reads nothing: the server's sends block. The runner's own
    # SIGINT still ends the run.
    c = Client(runner)
    c.sock.setblocking(False)
    request = frame("g") * 1000
    stalled, deadline = 0, time.time() + 20
    while time.time() < deadline and stalled < 50:
        try:
            c.sock.send(request)
            stalled = 0
        except BlockingIOError:
            stalled += 1
            time.sleep(0.01)
    check(stalled >= 50, "the server never stopped reading")
    runner.proc.send_signal(signal.SIGINT)
    # Without the fix it waits for the client forever; the bound leaves room for a sanitizer's
    # exit on a loaded host.
    runner.wait(30)
    check("stopped: stop request" in runner.stderr(), "no stop line:\n" + runner.stderr())
    c.close()


def sigint_while_running_and_not_reading(runner):
    c = Client(runner)
    c.send(frame("c"))
    time.sleep(0.2)
    runner.proc.send_signal(signal.SIGINT)
    runner.wait(30)
    check("stopped: stop request" in runner.stderr(), "no stop line")
    c.close()


def interrupt_during_reverse_continue(runner):
    # A search backwards through a long history stops at the interrupt, once, and leaves the
    # machine where it stood.
    c = Client(runner)
    c.send(frame("c"))
    time.sleep(1.5)
    c.send(b"\x03")
    c.expect_stop("T02", "the run")
    registers = c.ask("g")
    check(c.ask("Z0,80000000,4") == "OK", "Z0 refused")  # never reached: nothing to stop at
    c.send(frame("bc"))
    time.sleep(0.05)
    c.send(b"\x03\x03")
    c.expect_stop("T02", "the interrupted search")
    c.expect_silence("one stop")
    check(c.ask("g") == registers, "the machine moved")
    c.send(frame("k"))
    runner.wait(10)


def no_history_kept(runner):
    # With --gdb-history 0 the history ends where the machine stands: reverse commands say so
    # and move nothing.
    c = Client(runner)
    check(c.ask("Z0,%x,4" % SUM) == "OK", "Z0 refused")
    c.send(frame("c"))
    c.expect_stop("T05", "the breakpoint")
    registers = c.ask("g")
    for command in ("bs", "bc"):
        reply = c.ask(command)
        check(reply is not None and reply.startswith("T05replaylog:begin;"),
              "%s answered %r" % (command, reply))
        check(c.ask("g") == registers, "%s moved the machine" % command)
    c.send(frame("k"))
    runner.wait(10)


def port_65535(runner):
    # The highest port is a port: listening there, or the system's reason it cannot.
    err = runner.stderr()
    if runner.port is None:
        runner.wait(10)
        err = runner.stderr()
        check("is not [HOST:]PORT" not in err and "127.0.0.1:65535" in err,
              "port 65535 was refused:\n" + err)
        return
    check(runner.port == 65535, "listening on %d" % runner.port)
    c = Client(runner)
    c.send(frame("k"))
    runner.wait(10)


def benchmark_names_the_interpreter(runner):
    c = Client(runner)
    c.send(frame("k"))
    runner.wait(10)
    check(re.search(r"^engine interpreter$", runner.stdout(), re.M) is not None,
          "--gdb did not run the interpreter:\n" + runner.stdout())

def second_interrupt_leaves_no_stop(runner):
    # An interrupt with a command that never runs the machine (a reverse step at the history's
    # beginning), and two interrupts while a run stops: one stop each time, and no request left
    # over for the next run, which goes on to its breakpoint instead of stopping at once.
    c = Client(runner)
    c.send(frame("bs") + b"\x03")
    reply = c.expect_stop("T0", "a reverse step at the beginning with an interrupt")
    c.expect_silence("one stop", 0.2)
    check(c.ask("Z0,%x,4" % SPIN) == "OK", "Z0 refused")
    c.send(frame("c"))
    reply = c.expect_stop("T0", "the run after the reverse step")
    check(reply.startswith("T05") and stop_pc(reply) == SPIN,
          "the run after the reverse step stopped at once: %r" % reply)
    check(c.ask("z0,%x,4" % SPIN) == "OK", "z0 refused")
    for round, gap in enumerate([0.0, 0.001, 0.004]):
        c.send(frame("c"))
        time.sleep(0.05)
        c.send(b"\x03")
        if gap:
            time.sleep(gap)
        c.send(b"\x03")
        c.expect_stop("T02", "round %d" % round)
        c.expect_silence("round %d: one stop" % round, 0.2)
        check(c.ask("Z0,%x,4" % SPIN) == "OK", "Z0 refused")
        c.send(frame("c"))
        reply = c.expect_stop("T0", "round %d: the run after the stop" % round)
        check(reply.startswith("T05") and stop_pc(reply) == SPIN,
              "round %d: the next run stopped at once: %r" % (round, reply))
        check(c.ask("z0,%x,4" % SPIN) == "OK", "z0 refused")
    c.send(frame("k"))
    runner.wait(10)


def host_io_numbers_are_hexadecimal(runner):
    # Host I/O writes results and errno values in hexadecimal, as every number of the protocol;
    # the errno values are the protocol's own.
    EBADF, EACCES, EINVAL, EMFILE = 9, 13, 22, 24
    c = Client(runner)
    reply = c.ask("qXfer:exec-file:read::0,1000")
    check(reply is not None and reply.startswith("l"), "no executable offered: %r" % reply)
    name = reply[1:].encode("latin-1").hex()
    check(c.ask("vFile:setfs:0") == "F0", "setfs refused")
    for packet, error in [("vFile:open:%s,1,1a4" % name, EACCES), ("vFile:open:zz,0,0", EINVAL),
                          ("vFile:pread:3,10,0", EBADF), ("vFile:pwrite:3,0:ab", EACCES)]:
        reply = c.ask(packet)
        check(reply == "F-1,%x" % error, "%s answered %r, not errno %d" % (packet, reply, error))
    opened = [c.ask("vFile:open:%s,0,0" % name) for _ in range(9)]
    check(opened[:8] == ["F%x" % fd for fd in range(3, 11)], "descriptors %r" % opened)
    check(opened[8] == "F-1,%x" % EMFILE, "the ninth open answered %r" % opened[8])
    check(c.ask("vFile:pread:a,4,1") == "F4;ELF\x01", "the descriptor 10 read nothing")
    check(c.ask("vFile:close:a") == "F0", "the descriptor 10 did not close")
    check(c.ask("vFile:close:a") == "F-1,%x" % EBADF, "the descriptor 10 closed twice")
    c.send(frame("k"))
    runner.wait(10)


BREAKPOINT_LIMIT = 65536  # the number README.md documents


def breakpoints_are_bounded(runner):
    # Distinct breakpoints up to the documented number are kept; every one beyond it is refused
    # with an error, and the memory stays bounded. Sent in batches, as no-ack mode allows.
    c = Client(runner)
    total, batch, replies = BREAKPOINT_LIMIT + 5000, 2000, []
    for first in range(0, total, batch):
        count = min(batch, total - first)
        c.send(b"".join(frame("Z0,%x,4" % (0x80100000 + 4 * (first + i))) for i in range(count)))
        for _ in range(count):
            replies.append(c.packet())
    check(replies[:BREAKPOINT_LIMIT] == ["OK"] * BREAKPOINT_LIMIT,
          "a breakpoint below the limit was refused")
    refused = replies[BREAKPOINT_LIMIT:]
    check(all(r is not None and r.startswith("E") for r in refused),
          "breakpoints beyond the limit were kept: %r" % sorted(set(refused), key=str)[:3])
    # One removed makes room for one more, and the session goes on.
    check(c.ask("z0,80100000,4") == "OK", "z0 refused")
    check(c.ask("Z0,%x,4" % SPIN) == "OK", "no room after a removal")
    check(c.ask("Z0,%x,4" % SUM).startswith("E"), "the limit moved")
    c.send(frame("c"))
    reply = c.expect_stop("T05", "the breakpoint made room for")
    check(stop_pc(reply) == SPIN, "held at %08x" % stop_pc(reply))
    c.send(frame("k"))
    runner.wait(10)


def stop_replies_come_when_the_machine_holds(runner):
    # The runner's socket waits last 10 s here (PELKO64_GDB_POLL_MS, see ROWS): a stop reply that
    # waited for the end of one, rather than going out when the machine holds, would take
    # seconds. Steps, a continue to a breakpoint and reverse steps are each answered far sooner,
    # even on a loaded host under a sanitizer.
    c = Client(runner)
    check(c.ask("Z0,%x,4" % SPIN) == "OK", "Z0 refused")
    commands = ["s"] * 20 + ["c"] * 5 + ["bs"] * 20
    for n, command in enumerate(commands):
        began = time.monotonic()
        c.send(frame(command))
        c.expect_stop("T05", command, timeout=30)
        took = time.monotonic() - began
        check(took < 3.0, "command %d (%s): the stop reply took %.1f s: it waited for a poll"
              % (n, command, took))
    c.send(frame("k"))
    runner.wait(10)


def register_written_at_a_hold_survives_reverse_continue(runner):
    # What the debugger writes at a hold is where the history goes on from: back at that hold,
    # the register reads what was written, and the run from there stores it.
    c = Client(runner)
    check(c.ask("Z0,%x,4" % STORE) == "OK", "Z0 refused")
    c.send(frame("c"))
    check(stop_pc(c.expect_stop("T05", "the store")) == STORE, "not at the store")
    check(c.ask("p%x" % T1) == "%08x" % 15, "t1 is not the sum 15")
    check(c.ask("P%x=%08x" % (T1, 77)) == "OK", "P refused")
    c.send(frame("c"))
    time.sleep(0.3)
    c.send(b"\x03")
    c.expect_stop("T02", "the run on")
    check(c.ask("m%x,4" % RESULT) == "%08x" % 77, "the run stored %s" % c.ask("m%x,4" % RESULT))
    c.send(frame("bc"))
    reply = c.expect_stop("T05", "reverse-continue to the breakpoint")
    check(stop_pc(reply) == STORE, "reverse-continue held at %08x" % stop_pc(reply))
    check(c.ask("p%x" % T1) == "%08x" % 77, "t1 reads %s again" % c.ask("p%x" % T1))
    check(c.ask("z0,%x,4" % STORE) == "OK", "z0 refused")
    c.send(frame("s"))
    c.expect_stop("T05", "the store's step")
    check(c.ask("m%x,4" % RESULT) == "%08x" % 77,
          "the replayed store wrote %s" % c.ask("m%x,4" % RESULT))
    c.send(frame("k"))
    runner.wait(10)


def reverse_step_undoes_a_step_over_a_branch_not_taken(runner):
    # On a branch that is not taken, GDB may step with `s` or with a breakpoint past the delay
    # slot; either way the step lands after the slot, and a reverse step comes back to the branch
    # with the registers as they were there.
    c = Client(runner)
    check(c.ask("Z0,%x,4" % AGAIN) == "OK", "Z0 refused")
    for round in range(5):
        c.send(frame("c"))
        check(stop_pc(c.expect_stop("T05", "round %d" % round)) == AGAIN, "not at the branch")
    check(c.ask("z0,%x,4" % AGAIN) == "OK", "z0 refused")
    check(c.ask("p%x" % T0) == "%08x" % 0, "the branch would be taken")
    at_branch = c.ask("g")
    # GDB's way: a breakpoint after the slot, and continue.
    check(c.ask("Z0,%x,4" % STORE) == "OK", "Z0 refused")
    c.send(frame("c"))
    check(stop_pc(c.expect_stop("T05", "past the slot")) == STORE, "not past the slot")
    check(c.ask("z0,%x,4" % STORE) == "OK", "z0 refused")
    for how in ("after a breakpoint past the slot", "after s"):
        reply = c.ask("bs")
        check(reply is not None and reply.startswith("T05"), "%s: bs answered %r" % (how, reply))
        check(stop_pc(reply) == AGAIN, "%s: the reverse step went to %08x" % (how, stop_pc(reply)))
        check(c.ask("g") == at_branch, "%s: the registers differ from the branch's" % how)
        if how == "after s":
            break
        reply = c.ask("s")
        check(reply is not None and stop_pc(reply) == STORE,
              "s on the branch went to %08x, not past the slot" % stop_pc(reply))
    c.send(frame("k"))
    runner.wait(10)


def watch_on_a_dma_target_holds_before_the_store(runner):
    # The boot code copies the program into rdram with one PI transfer, started by its store to
    # PI_WR_LEN. A watch on a word of the program holds before that store, as before a CPU store
    # into the word; the store's own step then reports nothing more, and going back the watch
    # stands just after the store, as for a CPU store.
    c = Client(runner)
    check(c.ask("Z2,%x,4" % SUM) == "OK", "Z2 refused")
    c.send(frame("c"))
    reply = c.expect_stop("T05watch:%08x;" % SUM, "the transfer into the watched word")
    store = stop_pc(reply)
    word = int(c.ask("m%x,4" % store), 16)
    check(word >> 26 == 0x2B and word & 0xFFFF == 0x000C,
          "held at %08x (word %08x), not before the store to PI_WR_LEN" % (store, word))
    check(c.ask("m%x,4" % SUM) == "00000000", "the word was written before the store ran")
    c.send(frame("s"))
    reply = c.expect_stop("T05", "the store's step")
    check(not reply.startswith("T05watch"), "the transfer was reported twice: %r" % reply)
    check(stop_pc(reply) == store + 4, "the step went to %08x" % stop_pc(reply))
    check(c.ask("m%x,4" % SUM) != "00000000", "the transfer did not write the word")
    check(c.ask("Z0,%x,4" % SPIN) == "OK", "Z0 refused")
    c.send(frame("c"))
    check(stop_pc(c.expect_stop("T05", "the spin loop")) == SPIN, "not at the spin loop")
    check(c.ask("z0,%x,4" % SPIN) == "OK", "z0 refused")
    reply = c.ask("bc")
    check(reply is not None and reply.startswith("T05watch:%08x;" % SUM),
          "reverse-continue answered %r" % reply)
    check(stop_pc(reply) == store + 4, "reverse-continue went to %08x" % stop_pc(reply))
    c.send(frame("k"))
    runner.wait(10)


ROWS = [
    ("interrupt in the same send as c", interrupt_in_the_same_send, ["--instructions", "4000000000"]),
    ("two interrupts 1 ms apart", two_interrupts_1ms_apart, ["--instructions", "4000000000"]),
    ("an interrupt storm, then close", interrupt_storm_then_close, ["--instructions", "300000000"]),
    ("a breakpoint ahead with an interrupt", breakpoint_ahead_with_interrupt, []),
    ("a flood of packets while running", flood_of_packets_while_running, []),
    ("a flood of noise, then an interrupt", flood_of_noise_then_interrupt, []),
    ("SIGINT against a client that stopped reading", sigint_against_a_client_that_stopped_reading,
     []),
    ("SIGINT while running", sigint_while_running_and_not_reading, []),
    ("an interrupt during reverse-continue", interrupt_during_reverse_continue, []),
    ("no history kept", no_history_kept, ["--gdb-history", "0"]),
    ("port 65535", port_65535, ["PORT=65535"]),
    ("a second interrupt leaves no stop for the next run", second_interrupt_leaves_no_stop,
     ["--instructions", "4000000000"]),
    ("host I/O numbers are hexadecimal", host_io_numbers_are_hexadecimal, []),
    ("breakpoints are bounded", breakpoints_are_bounded, []),
    ("stop replies come when the machine holds", stop_replies_come_when_the_machine_holds,
     ["ENV=PELKO64_GDB_POLL_MS=10000"]),
    ("a register written at a hold survives reverse-continue",
     register_written_at_a_hold_survives_reverse_continue, []),
    ("a reverse step undoes a step over a branch not taken",
     reverse_step_undoes_a_step_over_a_branch_not_taken, []),
    ("a watch on a DMA target holds before the store", watch_on_a_dma_target_holds_before_the_store,
     []),
    ("--benchmark names the interpreter", benchmark_names_the_interpreter,
     ["--benchmark", "--instructions", "1000"]),
]


def main():
    failed = 0
    for name, row, args in ROWS:
        if ONLY and name not in ONLY:
            continue
        port, env = "0", {}
        if args and args[0].startswith("PORT="):
            port, args = args[0][5:], args[1:]
        if args and args[0].startswith("ENV="):
            key, value = args[0][4:].split("=", 1)
            env, args = {key: value}, args[1:]
        runner = None
        try:
            runner = Runner(*args, port=port, env=env)
            if runner.port is None and port == "0":
                raise Failure("the runner did not listen:\n" + runner.stderr())
            row(runner)
            print("ok: " + name)
        except (Failure, OSError) as e:
            failed += 1
            print("FAIL: %s: %s" % (name, e))
            if runner is not None:
                print("--- runner stderr:\n" + re.sub(r"(?m)^status: ~.*\n", "", runner.stderr()))
        finally:
            if runner is not None:
                runner.close()
    sys.exit(1 if failed else 0)


main()
