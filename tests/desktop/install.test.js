// Desktop integration: what `make install` puts in place, and the menu entry starting the reader.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFile, spawn } = require("node:child_process");
const { promisify } = require("node:util");
const h = require("./harness");
const { test } = h;

const run = promisify(execFile);
const buildDir = path.dirname(path.dirname(h.executable));

before(async () => {
  await h.startXvfb();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

test("the install puts the program, its menu entry and its icons where the desktop looks, and the entry starts the reader", async () => {
  const home = h.makeHome();
  const prefix = path.join(home.base, "prefix");
  try {
    await run("cmake", ["--install", buildDir, "--prefix", prefix]);
    const program = path.join(prefix, "bin", "lectorna");
    fs.accessSync(program, fs.constants.X_OK);

    const entryFile = path.join(prefix, "share", "applications", "com.orvane.Lectorna.desktop");
    const entry = fs.readFileSync(entryFile, "utf8");
    const field = (name) => entry.match(new RegExp(`^${name}=(.*)$`, "m"))?.[1];
    assert.deepEqual(
      ["Type", "Name", "Exec", "Icon", "Terminal"].map(field),
      ["Application", "Lectorna", `"${program}"`, "lectorna", "false"],
    );

    const manifest = fs.readFileSync(path.join(buildDir, "install_manifest.txt"), "utf8").split("\n");
    assert.ok(manifest.includes(entryFile), "the install's own list names the entry, so an uninstall removes it");

    const icons = path.join(prefix, "share", "icons", "hicolor");
    for (const size of [16, 24, 32, 48, 64, 128, 256]) {
      const png = path.join(icons, `${size}x${size}`, "apps", "lectorna.png");
      const { stdout } = await run("identify", ["-format", "%m %w %h", png]);
      assert.equal(stdout, `PNG ${size} ${size}`, png);
    }
    assert.ok(fs.statSync(path.join(icons, "scalable", "apps", "lectorna.svg")).size > 0);

    // Started the way a menu starts it: the launcher reads the entry and runs its Exec line.
    const launcher = spawn("python3", [path.join(__dirname, "reap.py"), "gio", "launch", entryFile], { env: home.env, stdio: "ignore" });
    const launcherDone = new Promise((r) => launcher.once("close", r));
    try {
      const window = await h.waitFor("the reader window", () => h.someLectornaWindow());
      const pid = await h.xdotool("getwindowpid", window);
      assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), program);
      // Desktops find a window's entry by its name: the X class instance here, the same name as the
      // Wayland app id.
      const { stdout: wmClass } = await run("xprop", ["-id", window, "WM_CLASS"], { env: { ...process.env, DISPLAY: h.displayName() } });
      const [instance, className] = [...wmClass.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
      assert.equal(`${instance}.desktop`, path.basename(entryFile), wmClass);
      assert.ok([instance, className].includes(field("StartupWMClass")), `StartupWMClass=${field("StartupWMClass")} against ${wmClass}`);
      await h.closeWindow(window);
      assert.equal(await launcherDone, 0);
    } finally {
      launcher.kill("SIGKILL");
      await launcherDone;
    }
  } finally {
    home.remove();
  }
});
