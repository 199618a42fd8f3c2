// The Debian package as a user gets it: its contents, its metadata checked by Debian's own tools,
// and the executable installed from it into a scratch root, run headless.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFile, spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");

const run = promisify(execFile);
const buildDir = path.resolve(__dirname, "../..", process.env.BUILD || "build");
const guard = 60000; // a failure guard, never a speed expectation

let deb = "";
let root = "";
const field = (control, name) => control.match(new RegExp(`^${name}: (.*)$`, "m"))?.[1] ?? "";

before(() => {
  const debs = fs.readdirSync(buildDir).filter((f) => /^lectorna_[^_]+_[^_]+\.deb$/.test(f));
  assert.equal(debs.length, 1, `one package in ${buildDir}: ${debs}`);
  deb = path.join(buildDir, debs[0]);
  root = fs.mkdtempSync(path.join(os.tmpdir(), "lectorna-package-"));
});

after(() => {
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

test("the package is named by its version and architecture and depends on what the program links and starts", { timeout: guard }, async () => {
  const { stdout: control } = await run("dpkg-deb", ["-f", deb]);
  const { stdout: arch } = await run("dpkg", ["--print-architecture"]);
  assert.equal(path.basename(deb), `lectorna_${field(control, "Version")}_${arch.trim()}.deb`);
  assert.match(field(control, "Version"), /^\d+\.\d+\.\d+$/);

  const depends = field(control, "Depends").split(", ").map((d) => d.split(" ")[0]);
  for (const name of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libdeflate0", "libutf8proc2", "espeak-ng-data", "libsword1.9.0", "libarchive13"]) {
    assert.ok(depends.includes(name), `Depends names ${name}: ${depends}`);
  }
  // The web service is compiled in (Boost.Beast, header only): no HTTP or TLS library is linked.
  for (const name of depends) assert.doesNotMatch(name, /^lib(cpp-httplib|ssl)/, `Depends names ${name}`);
  assert.match(field(control, "Recommends"), /\bbubblewrap\b/);
  assert.match(field(control, "Recommends"), /\bfonts-noto-core\b/);
});

test("the package puts the program, menu entry, metainfo, manual and icons where Debian looks, and they validate", { timeout: guard }, async () => {
  await run("dpkg-deb", ["-x", deb, root]);
  const usr = path.join(root, "usr");
  fs.accessSync(path.join(usr, "bin", "lectorna"), fs.constants.X_OK);
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    assert.ok(fs.statSync(path.join(usr, "share/icons/hicolor", `${size}x${size}`, "apps/lectorna.png")).size > 0);
  }

  const entry = path.join(usr, "share/applications/com.orvane.Lectorna.desktop");
  const text = fs.readFileSync(entry, "utf8");
  assert.match(text, /^Exec="\/usr\/bin\/lectorna"$/m);
  assert.match(text, /^Exec="\/usr\/bin\/lectorna" --daily-companion$/m);
  await run("desktop-file-validate", [entry]);

  const metainfo = path.join(usr, "share/metainfo/com.orvane.Lectorna.metainfo.xml");
  const xml = fs.readFileSync(metainfo, "utf8");
  assert.match(xml, /<launchable type="desktop-id">com\.orvane\.Lectorna\.desktop<\/launchable>/);
  assert.match(xml, /<binary>lectorna<\/binary>/);
  assert.match(xml, /<content_rating type="oars-1\.1"\/>/);
  await run("appstreamcli", ["validate", "--no-net", metainfo]);

  const { stdout: manual } = await run("man", ["-l", path.join(usr, "share/man/man1/lectorna.1.gz")], {
    env: { ...process.env, MANWIDTH: "100", MAN_KEEP_FORMATTING: "" },
  });
  for (const mode of ["--daily-companion", "--serve", "--reading-reminder=HH:MM", "--test-reading-reminder",
    "--remove-reading-reminder", "reading.json", "reminder.json", "orvane-lectorna-reading-reminder.timer",
    "XDG_DATA_HOME", "LECTORNA_SYSTEMCTL"]) {
    assert.ok(manual.replace(/\u2010/g, "-").includes(mode), `the manual speaks of ${mode}`);
  }
});

// The paragraphs of a Debian copyright file: each a map of field names to values (continuations joined).
function copyrightParagraphs(text) {
  return text.split(/\n\s*\n/).filter((p) => p.trim()).map((p) => {
    const fields = {};
    let last = null;
    for (const line of p.split("\n")) {
      if (/^\s/.test(line) && last) fields[last] += "\n" + line.trim();
      else if (line.includes(":")) {
        last = line.slice(0, line.indexOf(":"));
        fields[last] = line.slice(line.indexOf(":") + 1).trim();
      }
    }
    return fields;
  });
}

test("the copyright file is machine-readable: its patterns name the package's files, and each licence has its text", { timeout: guard }, async () => {
  if (!fs.existsSync(path.join(root, "usr"))) await run("dpkg-deb", ["-x", deb, root]);
  const text = fs.readFileSync(path.join(root, "usr/share/doc/lectorna/copyright"), "utf8");
  const paragraphs = copyrightParagraphs(text);
  assert.match(paragraphs[0].Format, /^https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/?$/);
  const { stdout: listing } = await run("dpkg-deb", ["-c", deb]);
  const files = listing.split("\n").filter(Boolean).map((l) => l.slice(l.indexOf("./") + 2)).filter((f) => f && !f.endsWith("/"));
  const glob = (pattern) => new RegExp(`^${pattern.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".")}$`);
  const standalone = new Set(paragraphs.filter((p) => p.License && !p.Files).map((p) => p.License.split("\n")[0]));
  const filesParagraphs = paragraphs.filter((p) => p.Files !== undefined);
  assert.equal(filesParagraphs[0].Files, "*", "the first Files paragraph covers everything");
  for (const p of filesParagraphs) {
    for (const pattern of p.Files.split(/\s+/)) {
      assert.ok(files.some((f) => glob(pattern).test(f)), `the pattern ${pattern} names a file of the package`);
    }
    assert.ok(p.Copyright, `Files: ${p.Files} has a Copyright`);
    const [names, ...inline] = p.License.split("\n");
    for (const name of names.split(/ and | or /)) {
      assert.ok(inline.length > 0 || standalone.has(name), `the licence ${name} has its text`);
    }
  }
});

test("lintian finds no error in the package, and the program is built with Debian's hardening", { timeout: guard }, async () => {
  const args = ["--no-tag-display-limit", "--display-info", deb];
  if (process.getuid?.() === 0) args.unshift("--allow-root");
  const result = await run("lintian", args).catch((e) => e);
  if (result instanceof Error && typeof result.code !== "number") throw result; // not run at all
  const lines = `${result.stdout}`.split("\n");
  assert.deepEqual(lines.filter((l) => l.startsWith("E:")), []);
  assert.deepEqual(lines.filter((l) => / hardening-/.test(l)), []);
});

// Waits for the first line on a child's standard output.
function firstLine(child) {
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.split("\n")[0]);
    });
    child.once("exit", (code) => reject(new Error(`the program ended (${code}) before printing: ${text}`)));
  });
}

test("the installed executable prints its release and usage, and serves the reader headless", { timeout: guard }, async () => {
  const program = path.join(root, "usr/bin/lectorna");
  if (!fs.existsSync(program)) await run("dpkg-deb", ["-x", deb, root]);
  const { stdout: control } = await run("dpkg-deb", ["-f", deb, "Version"]);

  const home = fs.mkdtempSync(path.join(os.tmpdir(), "lectorna-package-home-"));
  const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config") };
  try {
    const version = await run(program, ["--version"], { env });
    assert.equal(version.stdout, `Lectorna ${control.trim()}\n`);
    const help = await run(program, ["--help"], { env });
    assert.match(help.stdout, /^Usage: lectorna \[OPTION\]\n/);
    for (const mode of ["--daily-companion", "--serve", "--reading-reminder=HH:MM", "--add-translation PATH", "--version", "--help"]) {
      assert.ok(help.stdout.includes(mode), `the usage names ${mode}`);
    }
    // The installed executable finds its sources module beside it, in /usr/lib/lectorna.
    const added = await run(program, ["--add-translation", "/usr/share/sword/mods.d/spaRV1909eb.conf"], { env });
    assert.equal(added.stdout, "Added Reina Valera 1909 as sparv1909eb: 66 books, 31084 verses.\n");

    const server = spawn(program, ["--serve"], { env, stdio: ["ignore", "pipe", "ignore"] });
    const exited = new Promise((r) => server.once("exit", (code, signal) => r({ code, signal })));
    try {
      const base = await firstLine(server);
      assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\/$/);
      const page = await fetch(base);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /<title>Lectorna<\/title>/);
      const chapter = await fetch(`${base}api/chapter?book=JHN&chapter=3&translation=kjv`);
      assert.equal(chapter.status, 200);
      const verses = await chapter.json();
      assert.match(verses.find((v) => v.number === 16).text, /God so loved the world/);
    } finally {
      server.kill("SIGTERM");
    }
    assert.deepEqual(await exited, { code: 0, signal: null });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
