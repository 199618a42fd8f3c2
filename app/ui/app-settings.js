// The Settings page: keys, mouse buttons and the selectors saved with the form.
"use strict";

// ---------------------------------------------------------------------------------------------
// Settings page

const themeChoices = ["system", "light", "dark"];
const rateLabel = (rate) => (rate === 0 ? "Normal" : rate > 0 ? `+${rate}` : String(rate));

function showSettings(id) {
  const themeOptions = optionsHTML(themeChoices, state.theme, (theme) => theme[0].toUpperCase() + theme.slice(1));
  const sizeOptions = optionsHTML(readingSizes, state.size);
  const rateOptions = optionsHTML([-3, -2, -1, 0, 1, 2, 3], state.rate, rateLabel);
  const preferences =
    `<section class="card"><h2>Reading preferences</h2><form id="settings-form" class="settings-form">` +
    `<label>Appearance<select name="theme" class="control">${themeOptions}</select></label>` +
    `<label>Text size<select name="size" class="control">${sizeOptions}</select></label>` +
    `<label>Read-aloud speed<select name="rate" class="control">${rateOptions}</select></label>` +
    `<label class="check-label"><input type="checkbox" name="continue"${state.continueReading ? " checked" : ""}>Keep reading into the next chapter</label>` +
    submitHTML("Save preferences") +
    `</form></section>`;
  const data =
    `<section class="card"><h2>Reading data</h2>` +
    `<p class="muted">Your progress, saved verses and preferences are stored on this computer. A backup can restore those items in Lectorna on any computer.</p>` +
    `<div class="row">${button("Export backup", "export")}${button("Restore backup", "import")}</div>` +
    `<input type="file" id="backup-file" accept=".json,application/json" hidden>` +
    `<div class="panel-gap"><h3>Offline translations</h3>` +
    `<p class="muted">King James Version (KJV)<br>World English Bible (WEB)<br>American Standard Version, 1901 (ASV)</p></div>` +
    `<div class="panel-gap"><h3>Lectorna 1.1.0</h3><p class="muted">Linux Edition<br>Created by Orvane</p></div>` +
    `</section>`;
  setContent(id, header("Settings") + `<div class="grid-two">${preferences}${data}${shortcutsHTML()}</div>`);
}

// Keys are shown as keys; the mouse's buttons by name.
const shortcuts = [
  [["Ctrl", "K"], "Search, or go to a reference"],
  [["←"], "Previous chapter, in the reader"],
  [["→"], "Next chapter, in the reader"],
  [["Alt", "←"], "Back to the page or chapter before"],
  [["Alt", "→"], "Forward again"],
  ["Mouse back and forward buttons", "Back and forward, as Alt+← and Alt+→"],
  [["Tab"], "At the top of a chapter: Skip to text"],
];

function shortcutsHTML() {
  const rows = shortcuts
    .map(([keys, what]) => {
      const shown = Array.isArray(keys) ? keys.map((key) => `<kbd>${escapeHTML(key)}</kbd>`).join("+") : escapeHTML(keys);
      return `<dt>${shown}</dt><dd>${escapeHTML(what)}</dd>`;
    })
    .join("");
  return `<section class="card keyboard-shortcuts"><h2>Keyboard shortcuts</h2><dl class="shortcut-list">${rows}</dl></section>`;
}

// The selectors change nothing until the form is saved.
async function savePreferences(data) {
  state.theme = String(data.get("theme"));
  state.size = Number(data.get("size"));
  state.rate = Number(data.get("rate"));
  state.continueReading = data.get("continue") === "on";
  applySettings();
  await persist();
  notify("Preferences saved.");
}
