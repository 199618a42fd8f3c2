// The review-page route on the real host (headless --serve mode): it hands the reviews address to the
// desktop's default handler for https, here a fake browser registered the way desktops register one.
"use strict";

const { describe, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./harness");
const { test } = h;

const reviewsAddress = "https://www.orvane.com/apps/lectorna/#reviews";

// A home whose only https handler (if any) appends each address it is given to a file, and notes
// the descriptors it inherited.
function homeWithBrowser(registered) {
  const home = h.makeHome();
  const opened = path.join(home.base, "opened.txt");
  const inherited = path.join(home.base, "inherited.txt");
  const empty = path.join(home.base, "system");
  fs.mkdirSync(empty);
  Object.assign(home.env, { XDG_DATA_DIRS: empty, XDG_CONFIG_DIRS: empty });
  delete home.env.DISPLAY;
  if (registered) {
    const browser = path.join(home.base, "fake-browser");
    // ls lists its own descriptors: what the browser inherited, plus 3 for the folder ls reads.
    fs.writeFileSync(browser, `#!/bin/sh\nls /proc/self/fd | tr '\\n' ' ' > '${inherited}'\nprintf '%s\\n' "$1" >> '${opened}'\n`,
      { mode: 0o755 });
    const apps = path.join(home.data, "applications");
    fs.mkdirSync(apps);
    fs.writeFileSync(path.join(apps, "fake-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`);
    fs.writeFileSync(path.join(home.config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
  }
  return { home, opened, inherited };
}

async function serve(home) {
  const host = h.launch(["--serve"], home.env);
  const base = await h.waitFor("the base address", () => {
    const { stdout } = host.output();
    return stdout.endsWith("\n") && stdout;
  });
  return { host, base: base.slice(0, -1), printed: base };
}

const hosts = [];
after(async () => {
  for (const host of hosts) host.child.kill("SIGKILL");
  await h.killAll();
});

describe("POST api/open-review-site", () => {
  test("opens the reviews page in the default browser each time and answers 204", async () => {
    const { home, opened, inherited } = homeWithBrowser(true);
    const { host, base, printed } = await serve(home);
    hosts.push(host);
    try {
      assert.match(printed, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\/\n$/);
      for (let n = 1; n <= 2; n++) {
        const answer = await fetch(base + "api/open-review-site", { method: "POST" });
        assert.equal(answer.status, 204);
        assert.equal(await answer.text(), "");
        await h.waitFor(`open number ${n}`, () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").split("\n").length > n);
      }
      assert.equal(fs.readFileSync(opened, "utf8"), `${reviewsAddress}\n${reviewsAddress}\n`);
      assert.equal(fs.readFileSync(inherited, "utf8"), "0 1 2 3 ", "the browser inherits only the standard streams");
      host.child.kill("SIGTERM");
      assert.deepEqual([(await h.exitOf(host)).code], [0]);
    } finally {
      home.remove();
    }
  });

  test("answers 500 with a fixed text when no browser can be opened", async () => {
    const { home } = homeWithBrowser(false);
    const { host, base } = await serve(home);
    hosts.push(host);
    try {
      const answer = await fetch(base + "api/open-review-site", { method: "POST" });
      assert.equal(answer.status, 500);
      assert.equal(await answer.text(), "Could not open the reviews page.\n");
      const put = await fetch(base + "api/open-review-site", { method: "PUT" });
      assert.deepEqual([put.status, put.headers.get("allow")], [405, "GET, HEAD, POST"]);
      host.child.kill("SIGINT");
      assert.equal((await h.exitOf(host)).code, 0);
    } finally {
      home.remove();
    }
  });
});
