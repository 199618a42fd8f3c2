// The reader under Xvfb: its window and page, the single-instance rule, the companion hand-off,
// closing, the start-up error box and files the page saves.
"use strict";

const { describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFile, spawn } = require("node:child_process");
const { promisify } = require("node:util");
const h = require("./harness");
const { connectPage, startReader, closeReader } = require("./page");
const { test } = h;

const run = promisify(execFile);

// The page's controls these tests press, found in the page itself.
const control = {
  settings: "#navigation button[data-page='settings']",
  exportBackup: "#content button[data-action='export']",
  restoreBackup: "#content button[data-action='import']",
  firstVerse: "#content button[data-action='verse'][data-verse='1']",
  copyVerse: "#verse-dialog[open] button[data-action='copy-verse']",
  readVerse: "#verse-dialog[open] button[data-action='listen']",
  sharePicture: "#verse-dialog[open] button[data-action='share-picture']",
  closeVerse: "#verse-dialog[open] button[data-action='close-verse']",
  thirdVerse: "#content button[data-action='verse'][data-verse='3']",
  rangePicture: "#verse-range button[data-action='range-share-picture']",
  rangeCopy: "#verse-range button[data-action='range-copy']",
};
const onPage = (r, name) => async () => (await r.page.currentPage()) === name;
const openGenesis = (r) => r.page.evaluate(() => openChapter("GEN", 1));
const companionRequest = "companion.request";

// Settings, then Restore backup: the file picker's window.
async function openFilePicker(r) {
  await r.page.press(r.window, control.settings);
  await h.waitFor("the settings page", onPage(r, "settings"));
  await r.page.press(r.window, control.restoreBackup);
  return h.waitFor("the file picker", async () =>
    (await h.xdotool("search", "--onlyvisible", "--pid", String(r.reader.pid), "--name", "."))
      .split("\n").find((w) => w && w !== r.window));
}

// Records every appearance or removal of the request file in the data folder.
function watchRequests(dataDir) {
  const seen = [];
  const watcher = fs.watch(dataDir, (_, name) => {
    if (name === companionRequest) seen.push(name);
  });
  return { seen, close: () => watcher.close() };
}

// The host's own connections: the page fetching from it.
async function hostConnections(pid) {
  const { stdout } = await run("ss", ["-Htnp", "state", "established"]);
  return stdout.split("\n").filter((line) => line.includes(`pid=${pid},`)).length;
}

// The page processes the reader started, however deep the sandbox puts them.
async function webProcesses(pid) {
  const { stdout } = await run("ps", ["-e", "-o", "pid=,ppid=,comm="]);
  const rows = stdout.trim().split("\n").map((line) => line.trim().split(/\s+/));
  const family = new Set([String(pid)]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [child, parent] of rows) if (family.has(parent) && !family.has(child)) grown = family.add(child);
  }
  return rows.filter(([child, , name]) => family.has(child) && name.startsWith("WebKitWebProces")).map(([child]) => child);
}

before(async () => {
  await h.startXvfb();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

describe("the reader window", () => {
  test("opens one window titled Lectorna at its first size and shows the page the host serves", async () => {
    const r = await startReader();
    try {
      assert.deepEqual(await h.windowSize(r.window), { width: 1160, height: 810 });
      const props = (await run("xprop", ["-id", r.window, "WM_CLASS", "WM_NORMAL_HINTS", "_NET_WM_ICON"], { env: { DISPLAY: h.displayName() }, maxBuffer: 1 << 24 })).stdout;
      assert.match(props, /^WM_CLASS\(STRING\) = "com\.orvane\.Lectorna", "Com\.orvane\.Lectorna"$/m, "the class the menu entry names");
      assert.match(props, /program specified minimum size: 590 by 460/);
      for (const size of [16, 32, 48, 128]) assert.match(props, new RegExp(`Icon \\(${size} x ${size}\\)`), `a ${size} pixel icon`);
      await h.waitFor("the page's requests to the host", async () => (await hostConnections(r.reader.pid)) > 0);
      assert.match(r.page.address, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\/$/);
      await h.waitFor("the home page", onPage(r, "home"));
      assert.deepEqual(await r.page.evaluate(() => [document.title, innerWidth, innerHeight]), ["Lectorna", 1160, 810]);
      if (process.env.KEEP_SHOTS) await h.screenshot(path.join(process.env.KEEP_SHOTS, "reader-window.png"));
      assert.ok(fs.statSync(path.join(r.home.dataDir, "WebKit")).isDirectory(), "the browser profile lives in the data folder");
      assert.equal(fs.statSync(r.home.dataDir).mode & 0o777, 0o700);
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("brings the page back when its process crashes", async () => {
    const r = await startReader();
    try {
      await h.waitFor("the home page", onPage(r, "home"));
      await r.page.evaluate(() => (window.beforeTheCrash = true));
      const [crashed] = await webProcesses(r.reader.pid);
      assert.ok(crashed, "a page process");
      process.kill(Number(crashed), "SIGKILL");
      await h.waitFor("a new page process", async () => (await webProcesses(r.reader.pid)).some((p) => p !== crashed));
      r.page.close();
      await h.waitFor("the page started again", async () => {
        r.page = await connectPage(r.port);
        const fresh = await r.page.evaluate(() => typeof beforeTheCrash === "undefined" && document.querySelector("#navigation [aria-current='page']") !== null)
          .catch(() => false);
        if (!fresh) r.page.close();
        return fresh;
      });
      assert.equal(await r.page.evaluate(() => location.href), r.page.address);
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("opens on the companion page only for the lone, exact --daily-companion argument", async (t) => {
    const starts = [
      [["--daily-companion"], "companion"],
      [["--daily-companion", "--daily-companion"], "home"],
      [["--DAILY-COMPANION"], "home"],
    ];
    for (const [args, page] of starts) {
      await t.test(`${JSON.stringify(args)} opens ${page}`, async () => {
        const r = await startReader(args);
        try {
          await h.waitFor(`the ${page} page`, onPage(r, page));
        } finally {
          assert.equal((await closeReader(r)).code, 0);
        }
      });
    }
  });

  test("the mouse's back and forward buttons and Alt+← and Alt+→ walk the pages visited in the window", async () => {
    const r = await startReader();
    try {
      await h.waitFor("the home page", onPage(r, "home"));
      for (const name of ["settings", "books"]) {
        await r.page.press(r.window, `#navigation button[data-page='${name}']`);
        await h.waitFor(`the ${name} page`, onPage(r, name));
      }
      const walk = [
        [["click", "8"], "settings"],
        [["click", "8"], "home"],
        [["click", "8"], "home"], // nothing before the first page
        [["click", "9"], "settings"],
        [["key", "alt+Right"], "books"],
        [["key", "alt+Left"], "settings"],
      ];
      await h.xdotool("windowfocus", "--sync", r.window);
      for (const [input, name] of walk) {
        await h.xdotool("mousemove", "--window", r.window, "700", "500", ...input);
        await h.waitFor(`the ${name} page after ${input.join(" ")}`, onPage(r, name));
      }
      // The buttons reach the page as nothing else: no click of its own.
      assert.equal(await r.page.evaluate(() => location.href), r.page.address);
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("closing the window or ending the session ends the reader with status 0 and frees the lock", async (t) => {
    const ways = [
      ["the close button's request", (r) => h.closeWindow(r.window)],
      ["SIGTERM", (r) => r.reader.child.kill("SIGTERM")],
    ];
    for (const [way, close] of ways) {
      await t.test(way, async () => {
        const r = await startReader();
        try {
          assert.ok(await h.lockHeld(r.home.lockFile));
          assert.ok(fs.existsSync(r.home.socketFile));
          await close(r);
          const ended = await h.exitOf(r.reader);
          assert.deepEqual([ended.code, ended.signal], [0, null]);
          assert.equal(await h.lockHeld(r.home.lockFile), false);
          assert.equal(fs.existsSync(r.home.socketFile), false);
          assert.deepEqual(await h.lectornaWindows(r.reader.pid), []);
        } finally {
          r.home.remove();
        }
      });
    }
  });

  // As a window manager's close button asks: WM_DELETE_WINDOW on WM_PROTOCOLS, from a sender that keeps
  // its connection until the server has taken the message.
  test("a window manager's close ends the reader within 5 s with status 0, ten times in a row, fresh and after --daily-companion", async (t) => {
    const closeLimit = 5000;
    const rounds = 10;
    const starts = [
      ["on a fresh start", async () => {
        const home = h.makeHome();
        const reader = h.launch([], home.env);
        const window = await h.waitFor("the reader window", () => h.someLectornaWindow(reader.pid));
        return { home, reader, window };
      }],
      ["after --daily-companion", async () => {
        const r = await startReader();
        const second = h.launch(["--daily-companion"], r.home.env);
        assert.equal((await h.exitOf(second)).code, 0);
        await h.waitFor("the companion page", onPage(r, "companion"));
        r.page.close();
        return r;
      }],
    ];
    for (const [when, start] of starts) {
      await t.test(when, async () => {
        for (let round = 1; round <= rounds; round += 1) {
          const r = await start();
          try {
            await h.closeWindow(r.window);
            const ended = await h.exitOf(r.reader, closeLimit).catch(() => null);
            assert.ok(ended, `round ${round}: the reader had not ended ${closeLimit} ms after the close`);
            assert.deepEqual([ended.code, ended.signal], [0, null], `round ${round}`);
            assert.equal(await h.lockHeld(r.home.lockFile), false, `round ${round}: the lock was left`);
          } finally {
            await h.stop(r.reader);
            r.home.remove();
          }
        }
      });
    }
  });
});

describe("read aloud in the window", () => {
  test("closing the window while a verse is read ends the speech child, and the reader exits 0", async () => {
    let sound = null;
    const r = await startReader([], async (home) => {
      sound = await h.startSound(home.run);
      fs.mkdirSync(home.dataDir, { recursive: true });
      fs.writeFileSync(path.join(home.dataDir, "reading.json"), JSON.stringify({ rate: -3 }));
    });
    try {
      await openGenesis(r);
      await r.page.press(r.window, control.firstVerse);
      await r.page.press(r.window, control.readVerse);
      const [pid, group] = await h.waitFor("the speech child", async () => {
        const { stdout } = await run("ps", ["-o", "pid=,pgid=,args=", "--ppid", String(r.reader.pid)]);
        const row = stdout.split("\n").find((line) => line.includes("--speech-child"));
        return row && row.trim().split(/\s+/);
      });
      assert.equal(group, pid, "the speech child leads its own process group");
      r.page.close();
      await h.closeWindow(r.window);
      const ended = await h.exitOf(r.reader);
      assert.deepEqual([ended.code, ended.signal], [0, null]);
      assert.equal(fs.existsSync(`/proc/${pid}`), false, "the speech child outlived the window or was left unreaped");
    } finally {
      await h.stop(r.reader);
      await sound.stop();
      r.home.remove();
    }
  });
});

describe("a second start while a reader is open", () => {
  test("without the companion argument exits 0, writes no request, keeps one window and brings it forward", async (t) => {
    const r = await startReader();
    const watch = watchRequests(r.home.dataDir);
    try {
      const root = (await run("xwininfo", ["-root"], { env: { DISPLAY: h.displayName() } })).stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
      const plain = [[], ["--Daily-Companion"], [" --daily-companion"], ["--daily-companion", "--daily-companion"], ["--daily-companion", "x"]];
      for (const args of plain) {
        await t.test(JSON.stringify(args), async () => {
          await h.xdotool("windowfocus", "--sync", root);
          const second = await h.exitOf(h.launch(args, r.home.env));
          assert.deepEqual([second.code, second.signal], [0, null]);
          await h.waitFor("the reader's window to take the focus", async () => (await h.xdotool("getwindowfocus")) === r.window);
          assert.deepEqual(await h.lectornaWindows(), [r.window]);
          assert.deepEqual(watch.seen, []);
          assert.equal(fs.existsSync(path.join(r.home.dataDir, companionRequest)), false);
        });
      }
    } finally {
      watch.close();
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("with --daily-companion leaves a request file that the reader consumes and turns into the page's companion event", async () => {
    const r = await startReader();
    const watch = watchRequests(r.home.dataDir);
    try {
      await h.waitFor("the home page", onPage(r, "home"));
      const second = await h.exitOf(h.launch(["--daily-companion"], r.home.env));
      assert.equal(second.code, 0);
      await h.waitFor("the request to be written", () => watch.seen.length > 0);
      await h.waitFor("the reader to consume the request", () => !fs.existsSync(path.join(r.home.dataDir, companionRequest)), 5000);
      await h.waitFor("the page to open the companion", onPage(r, "companion"));
      assert.deepEqual(await h.lectornaWindows(), [r.window]);
    } finally {
      watch.close();
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("with --daily-companion and no reader answering, the request waits for the next reader", async () => {
    const home = h.makeHome();
    try {
      // The lock is held by someone who is not a reader: nobody listens on the socket.
      // flock holds it while cat runs, and cat runs until its input ends.
      const holder = spawn("flock", ["--exclusive", home.lockFile, "cat"], { stdio: ["pipe", "ignore", "ignore"] });
      const released = new Promise((r) => holder.once("close", r));
      let second;
      try {
        await h.waitFor("the lock to be taken", () => h.lockHeld(home.lockFile));
        fs.mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
        second = await h.exitOf(h.launch(["--daily-companion"], home.env));
      } finally {
        holder.stdin.end();
        await released;
      }
      assert.equal(second.code, 0);
      assert.equal(fs.statSync(path.join(home.dataDir, companionRequest)).size, 0);
      assert.deepEqual(await h.lectornaWindows(), []);
    } finally {
      home.remove();
    }
  });
});

describe("without a session runtime folder of its own", () => {
  const runtimes = [
    ["none set", (home) => delete home.env.XDG_RUNTIME_DIR],
    ["one that others may write to", (home) => fs.chmodSync(home.run, 0o777)],
  ];
  for (const [runtime, prepare] of runtimes) test(`(${runtime}) the reader keeps its lock and socket in the data folder, and a second start still finds it`, async () => {
    const home = h.makeHome();
    prepare(home);
    const reader = h.launch([], home.env);
    try {
      const window = await h.waitFor("the reader window", () => h.someLectornaWindow(reader.pid));
      assert.ok(await h.lockHeld(path.join(home.dataDir, "Orvane.Lectorna.Linux.lock")));
      assert.ok(fs.existsSync(path.join(home.dataDir, "Orvane.Lectorna.Linux.socket")));
      const watch = watchRequests(home.dataDir);
      try {
        assert.equal((await h.exitOf(h.launch(["--daily-companion"], home.env))).code, 0);
        await h.waitFor("the request to be written", () => watch.seen.length > 0);
        await h.waitFor("the reader to consume the request", () => !fs.existsSync(path.join(home.dataDir, companionRequest)));
      } finally {
        watch.close();
      }
      assert.deepEqual(await h.lectornaWindows(), [window]);
      assert.deepEqual(fs.readdirSync(home.run).filter((name) => name.startsWith("Orvane.")), [], "no lock or socket in the refused runtime folder");
      await h.closeWindow(window);
      assert.equal((await h.exitOf(reader)).code, 0);
    } finally {
      await h.stop(reader);
      home.remove();
    }
  });
});

describe("a start-up failure", () => {
  test("without a usable data folder environment shows the error box and exits 0 once it is dismissed", async (t) => {
    const environments = [
      ["neither XDG_DATA_HOME nor HOME", (env) => { delete env.XDG_DATA_HOME; delete env.HOME; }],
      ["both relative", (env) => { env.XDG_DATA_HOME = "share"; env.HOME = "home"; }],
    ];
    const dismissals = [
      ["its OK button", async (box) => {
        await h.xdotool("windowfocus", "--sync", box);
        await h.xdotool("key", "Return");
      }],
      ["the session ending", async (_, started) => started.child.kill("SIGTERM")],
    ];
    for (const [name, change] of environments) {
      for (const [dismissal, dismiss] of dismissals) await t.test(`${name}, dismissed by ${dismissal}`, async () => {
        const home = h.makeHome();
        try {
          const env = { ...home.env };
          change(env);
          // A relative HOME would land in the working folder: keep that inside the test's folder.
          const started = h.launch([], env, home.base);
          const box = await h.waitFor("the error box", () => h.someLectornaWindow(started.pid));
          await dismiss(box, started);
          const ended = await h.exitOf(started);
          assert.deepEqual([ended.code, ended.signal], [0, null]);
          assert.equal(fs.readdirSync(home.data).length, 0, "nothing is created");
        } finally {
          home.remove();
        }
      });
    }
  });

  test("without a display writes each box's text on standard error instead and exits 0", async (t) => {
    const failures = [
      ["no data folder environment", (env) => { delete env.XDG_DATA_HOME; delete env.HOME; },
        "Linux could not locate your local application data folder."],
      ["no lock can be taken", (env, home) => { fs.mkdirSync(home.lockFile); },
        "Could not start Lectorna."],
      ["the data folder cannot be made", (env, home) => { env.XDG_DATA_HOME = path.join(home.base, "a-file"); },
        "Could not open your reading data folder."],
      ["no window can be shown", () => {},
        "The WebKitGTK runtime is required. Install it from your distribution and open Lectorna again."],
    ];
    for (const [name, change, text] of failures) {
      await t.test(name, async () => {
        const home = h.makeHome();
        try {
          fs.writeFileSync(path.join(home.base, "a-file"), "");
          const env = { ...home.env };
          delete env.DISPLAY;
          change(env, home);
          const ended = await h.exitOf(h.launch([], env, home.base));
          assert.deepEqual([ended.code, ended.signal, ended.stdout, ended.stderr], [0, null, "", `${text}\n`]);
        } finally {
          home.remove();
        }
      });
    }
  });
});

describe("files the page saves", () => {
  test("an exported backup lands in Downloads under its own name, numbered instead of overwriting, and the notice names it", async () => {
    const r = await startReader();
    try {
      const earlier = path.join(r.home.downloads, "earlier.txt");
      fs.writeFileSync(earlier, "kept");
      // Through the real page: Settings in the side bar, then its Export backup button (twice).
      await r.page.press(r.window, control.settings);
      await h.waitFor("the settings page", onPage(r, "settings"));
      const files = () => fs.readdirSync(r.home.downloads).filter((f) => f.startsWith("Lectorna-Backup-")).sort();
      const notice = () => r.page.evaluate(() => document.querySelector("#notice").textContent);
      for (let n = 1; n <= 2; n++) {
        const before = files();
        await r.page.press(r.window, control.exportBackup);
        await h.waitFor(`download ${n}`, () => files().length === n);
        // The host tells the page the name it chose, numbered or not.
        const added = files().find((f) => !before.includes(f));
        await h.waitFor(`the notice of download ${n}`, async () => (await notice()) === `Backup saved to Downloads as ${added}.`);
      }
      const [first, second] = files();
      assert.match(first, /^Lectorna-Backup-\d{4}-\d{2}-\d{2}( \(1\))?\.json$/);
      assert.equal(second.replace(" (1)", ""), first.replace(" (1)", ""));
      assert.ok(first.includes(" (1)") !== second.includes(" (1)"), "one of them is numbered");
      for (const f of [first, second]) assert.equal(JSON.parse(fs.readFileSync(path.join(r.home.downloads, f), "utf8")).app, "Lectorna Windows");
      assert.equal(fs.readFileSync(earlier, "utf8"), "kept");
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });
});

describe("files the page saves", () => {
  test("a save the window cannot make says so, for a backup and for a picture", async () => {
    // A file where the Downloads folder should be: nothing can be saved there.
    const r = await startReader([], async (home) => {
      fs.rmSync(home.downloads, { recursive: true, force: true });
      fs.writeFileSync(home.downloads, "");
    });
    try {
      const notice = () => r.page.evaluate(() => document.querySelector("#notice").textContent);
      await r.page.press(r.window, control.settings);
      await h.waitFor("the settings page", onPage(r, "settings"));
      await r.page.press(r.window, control.exportBackup);
      await h.waitFor("the backup's failure", async () => (await notice()) === "The backup could not be saved.");
      await openGenesis(r);
      await r.page.press(r.window, control.firstVerse);
      await r.page.press(r.window, control.sharePicture);
      await h.waitFor("the picture's failure", async () => (await notice()) === "The verse picture could not be saved.");
      assert.equal(fs.readFileSync(r.home.downloads, "utf8"), "");
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("a verse shared as a picture lands in Downloads as a valid PNG named after the verse", async () => {
    const r = await startReader();
    try {
      await openGenesis(r);
      await r.page.press(r.window, control.firstVerse);
      await r.page.press(r.window, control.sharePicture);
      const picture = path.join(r.home.downloads, "Lectorna-GEN-1-1.png");
      await h.waitFor("the verse picture", () => fs.existsSync(picture));
      // The engine writes under a temporary name and renames when done.
      await h.waitFor("the finished file", async () => fs.readdirSync(r.home.downloads).length === 1);
      await h.waitFor("the notice naming it", async () =>
        (await r.page.evaluate(() => document.querySelector("#notice").textContent)) === "Verse picture saved to Downloads as Lectorna-GEN-1-1.png.");
      const { stdout } = await run("identify", ["-format", "%m %w %h", picture]);
      assert.equal(stdout, "PNG 1200 1200");
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });
});

describe("a range of verses", () => {
  test("Shift+click selects a range, which lands in Downloads as one picture and reaches the desktop clipboard", async () => {
    const r = await startReader();
    try {
      await openGenesis(r);
      await r.page.press(r.window, control.firstVerse);
      await r.page.press(r.window, control.closeVerse);
      await r.page.press(r.window, control.thirdVerse, { shift: true });
      await h.waitFor("the range", () => r.page.evaluate(() => document.querySelectorAll("#content .verse.selected").length === 3));
      await r.page.press(r.window, control.rangePicture);
      const picture = path.join(r.home.downloads, "Lectorna-GEN-1-1-3.png");
      await h.waitFor("the range picture", () => fs.existsSync(picture));
      await h.waitFor("the finished file", async () => fs.readdirSync(r.home.downloads).length === 1);
      const { stdout } = await run("identify", ["-format", "%m %w", picture]);
      assert.equal(stdout, "PNG 1200");
      await r.page.press(r.window, control.rangeCopy);
      const copied = await h.waitFor("the copied range", async () => {
        const text = await h.clipboardText();
        return text.startsWith("1 In the beginning God created the heaven and the earth. 2 ") && text;
      });
      assert.match(copied, / — Genesis 1:1–3 \(KJV\)$/);
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });
});

describe("the page's own dialogs and the clipboard", () => {
  test("a copied verse reaches the desktop clipboard", async () => {
    const r = await startReader();
    try {
      await openGenesis(r);
      await r.page.press(r.window, control.firstVerse);
      await r.page.press(r.window, control.copyVerse);
      const copied = await h.waitFor("the copied verse", async () => {
        const text = await h.clipboardText();
        return text.includes("In the beginning God created the heaven and the earth.") && text;
      });
      assert.match(copied, /Genesis 1:1/);
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });

  test("the session ending while the file picker is open still ends the reader with status 0", async () => {
    const r = await startReader();
    try {
      await openFilePicker(r);
      r.reader.child.kill("SIGTERM");
      const ended = await h.exitOf(r.reader);
      assert.deepEqual([ended.code, ended.signal], [0, null]);
    } finally {
      await h.stop(r.reader);
      r.home.remove();
    }
  });

  test("a backup chosen in the file picker and confirmed in the box replaces the reading data", async () => {
    const r = await startReader();
    try {
      const backup = path.join(r.home.downloads, "restore-me.json");
      fs.writeFileSync(backup, JSON.stringify({ app: "Lectorna Windows", format: 1, translation: "kjv", read: ["JHN:3"] }));
      const picker = await openFilePicker(r);
      await h.xdotool("windowfocus", "--sync", picker);
      await h.xdotool("key", "ctrl+l");
      await h.xdotool("type", "--delay", "10", backup);
      // The location entry may first take a Return for its completion, then one to open.
      const gone = async () => !(await h.xdotool("search", "--onlyvisible", "--pid", String(r.reader.pid), "--name", ".")).includes(picker);
      for (let returns = 1; ; returns++) {
        await h.xdotool("key", "--window", picker, "Return");
        if (await h.waitFor("the file picker to close", gone, 2000).catch(() => false)) break;
        assert.ok(returns < 3, "the file picker stays open");
      }
      const box = await h.waitFor("the confirm box", async () => (await h.lectornaWindows(r.reader.pid)).find((w) => w !== r.window));
      await h.xdotool("windowfocus", "--sync", box);
      await h.xdotool("key", "Return");
      const stored = path.join(r.home.dataDir, "reading.json");
      await h.waitFor("the restored data to be saved", () => fs.existsSync(stored) && fs.readFileSync(stored, "utf8").includes('"JHN:3"'));
    } finally {
      assert.equal((await closeReader(r)).code, 0);
    }
  });
});
