// Read-aloud: the host speaks; the page starts, stops and watches it.
"use strict";

// ---------------------------------------------------------------------------------------------
// Read-aloud: the host speaks; the page starts, stops and watches it

const speechPoll = 300;
let speechSource = null; // book, chapter, verse and translation of the last reading started, with its request
// The translations no installed voice speaks, as the host's status tells; their Read aloud is
// offered disabled, with the reason.
let voiceless = new Set();
const noVoiceReason = "A matching espeak-ng voice for this Bible language is not installed.";

function listenConfig(translation, config) {
  if (!voiceless.has(translation)) return config;
  return { ...config, disabled: true, extra: `${config.extra || ""} title="${escapeHTML(noVoiceReason)}"`.trim() };
}

// A new list is painted at once into the controls shown.
function learnVoices(status) {
  if (!Array.isArray(status.voiceless)) return;
  const next = new Set(status.voiceless.filter((code) => typeof code === "string"));
  if (next.size === voiceless.size && [...next].every((code) => voiceless.has(code))) return;
  voiceless = next;
  paintAudio();
}

async function playSpeech(book, chapter, verse, translation) {
  speechRequest += 1;
  const request = speechRequest;
  clearTimeout(speechTimer);
  closeVerse();
  const status = await api("speech", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ book, chapter, verse, translation, rate: state.rate }),
  });
  if (request === speechRequest) speechSource = { book, chapter, verse, translation, request };
  updateSpeech(status, request);
}

// A page loaded while the host reads (a reload mid-reading) takes the reading over: its controls
// offer Stop and it polls until the reading ends. A start or stop made meanwhile wins.
function learnSpeech() {
  const request = speechRequest;
  api("speech").then(
    (status) => {
      learnVoices(status);
      if (status.active) updateSpeech(status, request);
    },
    () => {}, // the page stays idle, as it starts
  );
}

function stopSpeech() {
  speechRequest += 1;
  const request = speechRequest;
  clearTimeout(speechTimer);
  api("speech", { method: "DELETE" }).then(
    (status) => updateSpeech(status, request),
    (error) => notify(errorMessage(error)),
  );
}

// A status of an older start or stop is dropped, and so is the failure of its poll.
function updateSpeech(status, request) {
  if (request !== speechRequest) return;
  const wasActive = speechStatus.active === true;
  speechStatus = status;
  learnVoices(status);
  paintAudio();
  if (status.error) notify(status.error);
  if (!status.active) {
    if (wasActive && !status.error) readOn(request);
    return;
  }
  speechTimer = setTimeout(() => {
    api("speech").then(
      (next) => updateSpeech(next, request),
      (error) => {
        if (request === speechRequest) notify(errorMessage(error));
      },
    );
  }, speechPoll);
}

// "Keep reading into the next chapter": a chapter read to its end by itself goes on with the next one,
// which the reader then shows, when the reader still shows the chapter that was read.
function readOn(request) {
  const source = speechSource;
  if (!state.continueReading || !source || source.request !== request || source.verse !== 0) return;
  const place = currentPlace();
  if (page !== "reader" || place.book !== source.book || place.chapter !== source.chapter || state.translation !== source.translation) return;
  const next = chapters[chapterIndexes[chapterKey(source.book, source.chapter)] + 1];
  if (!next) return;
  return openChapter(next.book, next.chapter, 0, source.translation)
    .then(() => {
      // Only when the next chapter was shown, and nothing else was asked for meanwhile.
      const now = currentPlace();
      if (speechRequest !== request || page !== "reader" || now.book !== next.book || now.chapter !== next.chapter) return;
      return playSpeech(next.book, next.chapter, 0, source.translation);
    })
    .catch((error) => notify(errorMessage(error)));
}

const audioControl = (active) =>
  active ? button("Stop audio", "stop", { symbol: "stop" }) : button("Read aloud", "listen", listenConfig(state.translation, { symbol: "speaker" }));

// Whether a search or saved-verses row is the verse being read.
function rowPlaying(data, active) {
  const source = speechSource;
  return (
    active &&
    source !== null &&
    data.book === source.book &&
    Number(data.chapter) === source.chapter &&
    data.translation === source.translation &&
    Number(data.verse) === speechStatus.verse
  );
}

// Puts new markup in the control's place; keyboard focus moves to its successor.
function replaceControl(control, html) {
  const focused = document.activeElement === control;
  const holder = control.parentElement;
  const index = Array.prototype.indexOf.call(holder.children, control);
  control.outerHTML = html;
  if (focused && holder.children[index]) holder.children[index].focus();
}

function paintAudio() {
  const active = speechStatus.active === true;
  const listen = document.getElementById("devotion-listen");
  const stop = document.getElementById("devotion-stop");
  if (listen && stop) {
    // The keyboard focus follows from the button being hidden to the one being shown.
    const focused = document.activeElement === (active ? listen : stop);
    listen.hidden = active;
    stop.hidden = !active;
    if (focused) (active ? stop : listen).focus();
  }
  for (const row of document.querySelectorAll("#content .result")) {
    const control = row.querySelector('[data-action="listen-result"], [data-action="stop"]');
    if (!control) continue;
    const playing = rowPlaying(control.dataset, active);
    row.classList.toggle("playing", playing);
    const { book, chapter, verse, translation } = control.dataset;
    if (playing === (control.dataset.action === "stop") && (playing || control.disabled === voiceless.has(translation))) continue;
    replaceControl(control, rowAudioHTML(rowData(book, chapter, verse, translation), playing, translation));
  }
  if (page !== "reader") return;
  const slot = document.getElementById("chapter-audio");
  const wanted = active ? "stop" : "listen";
  const shown = slot && slot.firstElementChild;
  if (shown && (shown.dataset.action !== wanted || (!active && shown.disabled !== voiceless.has(state.translation)))) replaceControl(shown, audioControl(active));
  for (const element of document.querySelectorAll(".verse.playing")) element.classList.remove("playing");
  if (active && speechStatus.verse) {
    const element = document.getElementById("verse-" + speechStatus.verse);
    if (element) element.classList.add("playing");
  }
}
