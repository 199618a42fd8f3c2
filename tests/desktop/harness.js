// The real host under a private Xvfb: each test gets its own data, runtime, home and downloads folders.
"use strict";

const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const nodeTest = require("node:test");

const run = promisify(execFile);
const root = path.resolve(__dirname, "../..");
const executable = path.resolve(root, process.env.BUILD || "build", "app", "lectorna");
const guard = 30000; // a failure guard, never a speed expectation
const testLimit = 300000; // the same, for a whole test with its steps

// node:test's `test` with the failure guard: Node 18 has no --test-timeout, so the limit is given here.
function test(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  return nodeTest.test(name, { timeout: testLimit, ...options }, fn);
}

let display = null;
let xvfb = null;

async function waitFor(what, test, timeout = guard) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A display number nobody holds; Xvfb itself refuses a taken one, so a race only costs a retry.
async function startXvfb() {
  for (let n = 90; n < 190; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const child = spawn("Xvfb", [`:${n}`, "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
    const exited = new Promise((r) => child.once("exit", () => r(true)));
    const up = await Promise.race([
      exited,
      waitFor("Xvfb", () => fs.existsSync(`/tmp/.X11-unix/X${n}`), 10000).then(() => false),
    ]);
    if (up === true) continue;
    display = `:${n}`;
    xvfb = { child, exited };
    return display;
  }
  throw new Error("no free display number");
}

// A window manager on the display, for what only a managed window does (maximise, minimise).
let manager = null;
async function startWindowManager() {
  const child = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
  manager = { child, exited: new Promise((r) => child.once("exit", r)) };
  await waitFor("the window manager", async () => {
    try {
      await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display } }).then(
        ({ stdout }) => { if (!stdout.includes("window id")) throw new Error(); });
      return true;
    } catch {
      return false;
    }
  });
}

// A session bus of the test's own, which GTK finds the accessibility bus through; under reap.py, so
// that the services it starts are reaped when it ends. The accessibility bus it starts puts its socket
// in XDG_RUNTIME_DIR, else in ~/.cache shared with every other test run: so a runtime folder of its own.
let bus = null;
async function startSessionBus() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), "lectorna-bus-"));
  const child = spawn("python3", [path.join(__dirname, "reap.py"), "dbus-daemon", "--session", "--nofork", "--print-address=1", "--print-pid=1"],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const exited = new Promise((r) => child.once("exit", r));
  await waitFor("the session bus", () => out.split("\n").length > 2, 10000);
  const [address, pid] = out.split("\n");
  bus = { exited, address, pid: Number(pid), runtime };
  return address;
}

async function stopSessionBus() {
  if (!bus) return;
  process.kill(bus.pid, "SIGTERM");
  await bus.exited;
  fs.rmSync(bus.runtime, { recursive: true, force: true });
  bus = null;
}

// The message box a process shows, read through the accessibility bus: {text, buttons}, or null.
async function messageBox(pid, env) {
  try {
    const { stdout } = await run("/usr/bin/python3", [path.join(__dirname, "accessible.py"), "box", String(pid)], { env });
    return JSON.parse(stdout);
  } catch (e) {
    if (e.code === 1) return null;
    throw e;
  }
}

async function pressButton(pid, name, env) {
  await run("/usr/bin/python3", [path.join(__dirname, "accessible.py"), "press", String(pid), name], { env });
}

// The reader window's page, read through the accessibility bus: its nodes in order.
async function pageNodes(pid, env) {
  const { stdout } = await run("/usr/bin/python3", [path.join(__dirname, "accessible.py"), "page", String(pid)], { env });
  return JSON.parse(stdout);
}

// Presses the page's first button of that accessible name; false when there is none.
async function clickPage(pid, name, env) {
  return run("/usr/bin/python3", [path.join(__dirname, "accessible.py"), "click", String(pid), name], { env }).then(
    () => true,
    (e) => {
      if (e.code === 1) return false;
      throw e;
    },
  );
}

async function stopXvfb() {
  if (manager) {
    manager.child.kill("SIGTERM");
    await manager.exited;
    manager = null;
  }
  if (!xvfb) return;
  xvfb.child.kill("SIGTERM");
  await xvfb.exited;
  xvfb = null;
}

// Fresh folders for one run of the product; `env` is what the product sees.
function makeHome() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), "lectorna-desktop-"));
  const dirs = {};
  for (const name of ["data", "run", "home", "config", "cache", "downloads"]) {
    dirs[name] = path.join(base, name);
    fs.mkdirSync(dirs[name], { mode: 0o700 });
  }
  fs.writeFileSync(path.join(dirs.config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${dirs.downloads}"\n`);
  const env = {
    PATH: process.env.PATH,
    DISPLAY: display,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.run,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    HOME: dirs.home,
  };
  return {
    base,
    ...dirs,
    env,
    dataDir: path.join(dirs.data, "Orvane", "Lectorna", "Data"),
    lockFile: path.join(dirs.run, "Orvane.Lectorna.Linux.lock"),
    socketFile: path.join(dirs.run, "Orvane.Lectorna.Linux.socket"),
    remove: () => fs.rmSync(base, { recursive: true, force: true }),
  };
}

const children = new Set();

// Starts the product; `exit` resolves with its status once it has been reaped. Reaped: under
// reap.py, which ends only once everything the product started has ended too. Through: a
// command that ends by executing the product, given as its last arguments (same process).
function launch(args, env, cwd, { reaped = false, through = [] } = {}) {
  const [program, argv] = reaped
    ? ["python3", [path.join(__dirname, "reap.py"), executable, ...args]]
    : through.length > 0 ? [through[0], [...through.slice(1), executable, ...args]] : [executable, args];
  const child = spawn(program, argv, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
  children.add(child);
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  const exit = new Promise((resolve) =>
    child.once("close", (code, signal) => {
      children.delete(child);
      resolve({ code, signal, stdout, stderr });
    }),
  );
  return { child, pid: child.pid, exit, output: () => ({ stdout, stderr }) };
}

async function exitOf(started, timeout = guard) {
  let timer;
  const limit = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("the process did not end")), timeout)));
  try {
    return await Promise.race([started.exit, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// Kills a started process that is still running and waits until it is reaped.
async function stop(started) {
  if (started.child.exitCode === null && started.child.signalCode === null) started.child.kill("SIGKILL");
  await started.exit;
}

async function killAll() {
  for (const child of children) child.kill("SIGKILL");
  await Promise.all([...children].map((c) => new Promise((r) => c.once("close", r))));
}

async function xdotool(...args) {
  try {
    const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
    return stdout.trim();
  } catch (e) {
    if (e.code === 1) return ""; // nothing found
    throw e;
  }
}

// The visible windows titled exactly "Lectorna", optionally of one process.
async function someLectornaWindow(pid) {
  const found = await lectornaWindows(pid);
  return found.length > 0 && found[0];
}

async function lectornaWindows(pid) {
  const args = ["search", "--onlyvisible", "--name", "^Lectorna$"];
  if (pid) args.splice(1, 0, "--pid", String(pid));
  const out = await xdotool(...args);
  return out ? out.split("\n") : [];
}

async function windowSize(id) {
  const out = await xdotool("getwindowgeometry", "--shell", id);
  const get = (k) => Number(out.match(new RegExp(`^${k}=(\\d+)`, "m"))[1]);
  return { width: get("WIDTH"), height: get("HEIGHT") };
}

// What a window manager's title-bar buttons ask for.
async function windowRequest(action, id) {
  await run("/usr/bin/python3", [path.join(__dirname, "window-request.py"), action, id], { env: { ...process.env, DISPLAY: display } });
}
const closeWindow = (id) => windowRequest("close", id);

async function screenshot(file) {
  await run("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: display } });
  const { stdout } = await run("identify", ["-format", "%k", file]);
  return { file, colours: Number(stdout) };
}

async function clipboardText() {
  try {
    const { stdout } = await run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: display }, timeout: 5000 });
    return stdout;
  } catch {
    return "";
  }
}

// PulseAudio with a null sink in the product's runtime folder, this test's own child.
async function startSound(runtime) {
  const child = spawn(
    "pulseaudio",
    ["--daemonize=no", "--realtime=no", "--high-priority=no", "--exit-idle-time=-1", "-n",
     "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix auth-anonymous=1"],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime }, stdio: "ignore" },
  );
  const exited = new Promise((r) => child.once("exit", r));
  await waitFor("PulseAudio", () => fs.existsSync(path.join(runtime, "pulse", "native")), 10000);
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// True while some process holds the lock file.
async function lockHeld(file) {
  try {
    await run("flock", ["--nonblock", "--exclusive", file, "true"]);
    return false;
  } catch (e) {
    if (e.code === 1) return true;
    throw e;
  }
}

module.exports = {
  test, executable, guard, waitFor, startXvfb, startWindowManager, stopXvfb, makeHome, launch, exitOf, stop, killAll,
  startSessionBus, stopSessionBus, messageBox, pressButton, pageNodes, clickPage,
  xdotool, lectornaWindows, someLectornaWindow, windowSize, closeWindow, windowRequest, screenshot, clipboardText, lockHeld, startSound,
  displayName: () => display,
};
