// The reminder launch modes under Xvfb: the question box (read and answered through the
// accessibility bus), what Yes and No start, the modes that show nothing, and the test route of the
// headless host. systemctl is the fake one.
"use strict";

const { describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const { test } = h;

const fakeSystemctl = path.resolve(__dirname, "../fakes/systemctl");
const title = "Lectorna \u00b7 Reading Reminder";
const timedText = "It's time for your daily Bible reading. Open the Daily Companion?";
const testText = "This is a test of your daily reading reminder. Open the Daily Companion?";
const quick = 10000; // a mode that shows nothing ends on its own; a failure guard, not a speed goal

let busAddress = null;

// A home with reminder.json holding `stored` (nothing when null), the fake systemctl and the bus.
function reminderHome(stored) {
  const home = h.makeHome();
  const fake = path.join(home.base, "systemctl");
  fs.mkdirSync(fake);
  fs.mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
  if (stored !== null) fs.writeFileSync(path.join(home.dataDir, "reminder.json"), stored);
  Object.assign(home.env, { DBUS_SESSION_BUS_ADDRESS: busAddress, LECTORNA_SYSTEMCTL: fakeSystemctl, FAKE_SYSTEMCTL: fake });
  home.calls = () => (fs.existsSync(path.join(fake, "calls")) ? fs.readFileSync(path.join(fake, "calls"), "utf8") : "");
  return home;
}

// The reminder box on the display: its window, title, process and what it says.
async function reminderBox(env) {
  return h.waitFor("the reminder box", async () => {
    const ids = (await h.xdotool("search", "--onlyvisible", "--name", "Reading Reminder")).split("\n").filter(Boolean);
    if (ids.length !== 1) return null;
    const pid = Number(await h.xdotool("getwindowpid", ids[0]));
    const box = await h.messageBox(pid, env);
    return box && { window: ids[0], title: await h.xdotool("getwindowname", ids[0]), pid, ...box };
  });
}

const commandLine = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));

before(async () => {
  await h.startXvfb();
  busAddress = await h.startSessionBus();
});

after(async () => {
  await h.killAll();
  await h.stopSessionBus();
  await h.stopXvfb();
});

describe("the timed reminder", () => {
  const on = '{"enabled":true,"time":"07:30"}\n';

  test("asks with its title, the question icon's box, Yes and No; No ends it with status 0 and starts nothing", async () => {
    const home = reminderHome(on);
    try {
      const started = h.launch(["--reading-reminder=07:30"], home.env, home.base, { reaped: true });
      const box = await reminderBox(home.env);
      assert.equal(box.title, title);
      assert.deepEqual(box.text, [timedText]);
      assert.deepEqual(box.buttons, ["No", "Yes"]);
      await h.pressButton(box.pid, "No", home.env);
      // Under reap.py the run ends only once nothing it started is left.
      assert.deepEqual([(await h.exitOf(started, quick)).code], [0]);
      assert.deepEqual(await h.lectornaWindows(), []);
      assert.equal(home.calls(), "", "the timer is left alone");
      assert.equal(fs.readFileSync(path.join(home.dataDir, "reminder.json"), "utf8"), on);
    } finally {
      home.remove();
    }
  });

  test("Yes starts the reader on the companion page and the box's process ends", async () => {
    const home = reminderHome(on);
    let readerPid = null;
    try {
      const started = h.launch(["--reading-reminder=07:30"], home.env, home.base, { reaped: true });
      const box = await reminderBox(home.env);
      await h.pressButton(box.pid, "Yes", home.env);
      const window = await h.waitFor("the reader window", () => h.someLectornaWindow());
      readerPid = Number(await h.xdotool("getwindowpid", window));
      assert.deepEqual(commandLine(readerPid), [h.executable, "--daily-companion"]);
      // The page's first heading names the page ("Lectorna" on the home page).
      await h.waitFor("the companion page", async () =>
        (await h.pageNodes(readerPid, home.env)).find((n) => n.role === "heading")?.name === "Daily Companion");
      await h.waitFor("the box's process to end", () => !alive(box.pid));
      await h.closeWindow(window);
      assert.deepEqual([(await h.exitOf(started)).code], [0]);
    } finally {
      if (readerPid && alive(readerPid)) process.kill(readerPid, "SIGKILL");
      home.remove();
    }
  });

  test("shows nothing and ends with status 0 for a stale time, a reminder that is off or unreadable settings", async (t) => {
    const cases = [
      ["a time that is no longer the stored one", on, "--reading-reminder=07:31"],
      ["an empty time", on, "--reading-reminder="],
      ["a reminder that is off", '{"enabled":false,"time":"07:30"}\n', "--reading-reminder=07:30"],
      ["no reminder.json (off at 07:00)", null, "--reading-reminder=07:00"],
      ["a damaged reminder.json", '{"enabled":true,"time":"07:30"', "--reading-reminder=07:30"],
    ];
    for (const [name, stored, argument] of cases) await t.test(name, async () => {
      const home = reminderHome(stored);
      try {
        const ended = await h.exitOf(h.launch([argument], home.env, home.base, { reaped: true }), quick);
        assert.deepEqual([ended.code, ended.signal, ended.stdout, ended.stderr], [0, null, "", ""]);
        assert.equal(home.calls(), "");
      } finally {
        home.remove();
      }
    });
  });

  test("without a display the modes end silently with status 0", async (t) => {
    for (const argument of ["--reading-reminder=07:30", "--test-reading-reminder"]) await t.test(argument, async () => {
      const home = reminderHome(on);
      try {
        delete home.env.DISPLAY;
        const ended = await h.exitOf(h.launch([argument], home.env, home.base, { reaped: true }), quick);
        assert.deepEqual([ended.code, ended.signal, ended.stdout, ended.stderr], [0, null, "", ""]);
      } finally {
        home.remove();
      }
    });
  });
});

describe("the headless host's reminder routes", () => {
  test("POST api/reminder/test answers 204 and its own process asks the test question; a PUT writes units for this executable", async () => {
    const home = reminderHome(null);
    const host = h.launch(["--serve"], home.env);
    try {
      const base = (await h.waitFor("the base address", () => host.output().stdout.endsWith("\n") && host.output().stdout)).trim();
      const answer = await fetch(base + "api/reminder/test", { method: "POST" });
      assert.deepEqual([answer.status, await answer.text()], [204, ""]);
      const box = await reminderBox(home.env);
      assert.notEqual(box.pid, host.pid);
      assert.deepEqual(commandLine(box.pid), [h.executable, "--test-reading-reminder"]);
      assert.equal(box.title, title);
      assert.deepEqual(box.text, [testText]);
      await h.pressButton(box.pid, "No", home.env);
      await h.waitFor("the box's process to end and be reaped", () => !fs.existsSync(`/proc/${box.pid}`));

      const put = await fetch(base + "api/reminder", { method: "PUT", body: '{"enabled":true,"time":"07:30"}' });
      assert.deepEqual([put.status, await put.text()], [200, '{"enabled":true,"time":"07:30"}\n']);
      const service = fs.readFileSync(path.join(home.config, "systemd", "user", "orvane-lectorna-reading-reminder.service"), "utf8");
      assert.match(service, new RegExp(`^ExecStart="${h.executable}" "--reading-reminder=07:30"$`, "m"));
      assert.equal(home.calls(), [
        "--user daemon-reload", "--user enable orvane-lectorna-reading-reminder.timer", "--user stop orvane-lectorna-reading-reminder.timer",
        "--user clean --what=state orvane-lectorna-reading-reminder.timer", "--user start orvane-lectorna-reading-reminder.timer", "",
      ].join("\n"));

      host.child.kill("SIGTERM");
      assert.equal((await h.exitOf(host)).code, 0);
    } finally {
      await h.stop(host);
      home.remove();
    }
  });
});
