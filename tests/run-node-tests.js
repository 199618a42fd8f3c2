// Runs each test file of the current folder (or the files named) in its own `node --test`, one after
// another: Node 18's runner starts all files at once and has no flag to stop it, and these files share
// displays, ports and the machine's Chromium.
"use strict";

const { spawnSync } = require("node:child_process");
const fs = require("node:fs");

const files = process.argv.length > 2 ? process.argv.slice(2) : fs.readdirSync(".").filter((name) => name.endsWith(".test.js")).sort();
const failed = [];
for (const file of files) {
  console.log(`# ${file}`);
  const ran = spawnSync(process.execPath, ["--test", file], { stdio: "inherit" });
  if (ran.status !== 0) failed.push(ran.error ? `${file} (${ran.error.message})` : file);
}
console.log(failed.length ? `# failed: ${failed.join(", ")}` : `# all ${files.length} test files passed`);
process.exitCode = failed.length ? 1 : 0;
