// The reader under a window manager: a second start restores a maximised or minimised window.
"use strict";

const { before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness");
const { test } = h;

before(async () => {
  await h.startXvfb();
  await h.startWindowManager();
});

after(async () => {
  await h.killAll();
  await h.stopXvfb();
});

test("a second start brings a maximised or minimised reader back to its normal size and to the front", async (t) => {
  const home = h.makeHome();
  const reader = h.launch([], home.env);
  try {
    const window = await h.waitFor("the reader window", () => h.someLectornaWindow(reader.pid));
    const normal = { width: 1160, height: 810 };
    await h.waitFor("the first size", async () => JSON.stringify(await h.windowSize(window)) === JSON.stringify(normal));
    const states = [
      ["maximised", async () => (await h.windowSize(window)).width > normal.width],
      ["minimised", async () => (await h.lectornaWindows(reader.pid)).length === 0],
    ];
    for (const [state, reached] of states) {
      await t.test(state, async () => {
        await h.windowRequest(state === "maximised" ? "maximize" : "minimize", window);
        await h.waitFor(`the window ${state}`, reached);
        const second = await h.exitOf(h.launch([], home.env));
        assert.equal(second.code, 0);
        await h.waitFor("the normal size again", async () =>
          (await h.lectornaWindows(reader.pid)).includes(window) &&
          JSON.stringify(await h.windowSize(window)) === JSON.stringify(normal));
        await h.waitFor("the window in front", async () => (await h.xdotool("getactivewindow")) === window);
      });
    }
    await h.closeWindow(window);
    assert.equal((await h.exitOf(reader)).code, 0);
  } finally {
    await h.stop(reader);
    home.remove();
  }
});
