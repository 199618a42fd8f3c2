// The reader where bubblewrap is installed but cannot create its namespaces, or cannot mount the
// /proc of the web process's own: the page runs without the web sandbox instead of taking the
// window down, and standard error says so once.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const { promisify } = require("node:util");
const h = require("./harness");
const { test } = h;

const run = promisify(execFile);

// A user namespace of its own that may make no further ones, without capabilities: like a
// container or a distribution that restricts user namespaces.
const confined = [
  "unshare", "--user", "--map-root-user", "sh", "-c",
  'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all "$@"', "sh",
];

// Like a container that hides part of /proc (Docker, Podman and LXC mask a few of its files), run
// as a user without capabilities: bubblewrap makes its namespaces, but the kernel refuses it a
// /proc of their own, which the web process's sandbox mounts.
const masked = [
  "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
  'mount --bind /dev/null /proc/uptime && exec unshare --user --map-user=1000 --map-group=1000 "$@"', "sh",
];

async function hostConnections(pid) {
  const { stdout } = await run("ss", ["-Htnp", "state", "established"]);
  return stdout.split("\n").filter((line) => line.includes(`pid=${pid},`)).length;
}

before(async () => {
  await h.startXvfb();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

test("without namespaces for the sandbox the page still loads, with one warning line", { timeout: 120000 }, async () => {
  // Where no user namespace can be made at all (a chroot, for one), the reader is in that state
  // already and runs as it is.
  const through = await run("unshare", ["--user", "--map-root-user", "true"]).then(() => confined, () => []);
  const [program, ...args] = [...through, "bwrap", "--ro-bind", "/", "/", "--unshare-all", "/bin/true"];
  const probe = await run(program, args).then(() => "started", () => "refused");
  assert.equal(probe, "refused", "bubblewrap cannot start here");

  await expectPageWithoutSandbox(through);
});

test("where the sandbox cannot mount its own /proc the page still loads, with one warning line", { timeout: 120000 }, async (t) => {
  const namespaces = await run("unshare", ["--user", "--map-root-user", "true"]).then(() => true, () => false);
  if (!namespaces) return;  // no user namespace at all: the test above covers it
  const bwrap = ["bwrap", "--ro-bind", "/", "/", "--unshare-all"];
  const [program, ...args] = [...masked, ...bwrap, "/bin/true"];
  assert.equal(await run(program, args).then(() => "started", () => "refused"), "started", "bubblewrap makes its namespaces here");
  // The kernel allows a new /proc while any other /proc on the machine is fully visible (a
  // chroot's, for one): then this machine cannot show the case, which is not a failure.
  const [withProc, ...procArgs] = [...masked, ...bwrap, "--proc", "/proc", "/bin/true"];
  if ((await run(withProc, procArgs).then(() => "started", () => "refused")) === "started") {
    t.skip("a fully visible /proc is mounted elsewhere here, so a masked one does not stop the sandbox");
    return;
  }
  await expectPageWithoutSandbox(masked);
});

async function expectPageWithoutSandbox(through) {
  const home = h.makeHome();
  const reader = h.launch([], home.env, undefined, { through });
  try {
    const window = await h.waitFor("the reader window", () => h.someLectornaWindow(reader.pid));
    await h.waitFor("the page's requests to the host", async () => (await hostConnections(reader.pid)) > 0);
    assert.equal(reader.child.exitCode, null, "the reader still runs");
    const warnings = reader.output().stderr.split("\n").filter((line) => line.includes("sandbox"));
    assert.deepEqual(warnings, ["lectorna: the web page runs without its sandbox: bubblewrap cannot create namespaces here"]);
    await h.closeWindow(window);
    assert.equal((await h.exitOf(reader)).code, 0);
  } finally {
    await h.stop(reader);
    home.remove();
  }
}
