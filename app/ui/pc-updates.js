// Desktop update module: My Target Read, the Reviews page, the toolbar's Read button, sharing a
// verse as text or as a picture, and the release label. It runs once, when loaded, and changes
// the base only by wrapping its functions by name and by extending its tables in place.
"use strict";

(() => {
  const recentTargets = 16;
  const reviewsFragment = "#reviews";
  const reviewsLinkCopied = "Review link copied. Open it in your browser.";
  const noVerse = "Please open a Bible verse.";

  icons.star = '<path d="m12 2 3 6.2 6.8 1-4.9 4.8 1.2 6.8L12 17.6l-6.1 3.2 1.2-6.8-4.9-4.8 6.8-1Z"/>';
  sections.splice(4, 0, ["target", "My Target Read", "check"]);
  sections.splice(6, 0, ["reviews", "Reviews", "star"]);

  // The product's web address is the host's, which opens the same page for reviews. Asked for
  // once, now, so it is at hand by the time a page needs it; a failed request is asked again.
  let productAddress = "";
  let productRequest = null;

  function product() {
    if (productAddress) return Promise.resolve(productAddress);
    if (!productRequest) {
      const request = api("product").then((answer) => {
        if (!answer || typeof answer.address !== "string" || !/^https?:\/\/[^/]+\//.test(answer.address)) {
          throw new Error("The request failed.");
        }
        productAddress = answer.address;
        return productAddress;
      });
      request.catch(() => {
        if (productRequest === request) productRequest = null;
      });
      productRequest = request;
    }
    return productRequest;
  }
  product().catch(() => {});

  const hostName = (address) => new URL(address).host;
  // The picture shows the address without its scheme and final slash.
  const shortAddress = (address) => address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/$/, "");

  // -------------------------------------------------------------------------------------------
  // My Target Read

  const previousNormalize = normalizeState;
  normalizeState = function (raw) {
    const document = previousNormalize(raw);
    const stored = raw !== null && typeof raw === "object" ? raw.targetRead : undefined;
    const kept = new Set();
    for (const key of Array.isArray(stored) ? stored : []) {
      if (typeof key === "string" && key in chapterIndexes) kept.add(key);
    }
    document.targetRead = [...kept];
    return document;
  };

  function targetProgress() {
    const count = state.targetRead.length;
    return `<progress class="progress" value="${count}" max="${chapters.length}" aria-label="My Target Read chapters"></progress>`;
  }

  function targetCardHTML() {
    return (
      `<section class="card"><p class="eyebrow">Your personal target</p><h2>My Target Read</h2>` +
      `<p class="muted">Personal reading is tracked separately from your Bible reading plan.</p>` +
      `<p><strong>${state.targetRead.length.toLocaleString("en-US")}</strong> of ${countLabel(chapters.length, "chapter")}</p>` +
      targetProgress() +
      `<div class="panel-gap">${button("View my target", "target-page")}</div></section>`
    );
  }

  function targetLabel(key) {
    return state.targetRead.includes(key) ? "In my target ✓" : "Add to My Target Read";
  }

  function targetToggleHTML(key) {
    return button(targetLabel(key), "target-toggle", { extra: `aria-pressed="${state.targetRead.includes(key)}"` });
  }

  const previousHome = renderHome;
  renderHome = async function (id) {
    await previousHome(id);
    if (id !== renderID || page !== "home") return;
    const grid = $(".grid-two");
    if (grid) grid.insertAdjacentHTML("beforeend", targetCardHTML());
  };

  const previousReader = renderReader;
  renderReader = async function (id, scroll) {
    await previousReader(id, scroll);
    if (id !== renderID || page !== "reader") return;
    const meta = $(".reader-meta");
    const place = state.position || defaultPosition;
    if (meta) {
      meta.insertAdjacentHTML("beforeend", `<span id="target-read-control" class="target-read-control">${targetToggleHTML(chapterKey(place.book, place.chapter))}</span>`);
    }
  };

  function toggleTarget() {
    const place = state.position;
    if (!place) return;
    const key = chapterKey(place.book, place.chapter);
    const at = state.targetRead.indexOf(key);
    if (at >= 0) state.targetRead.splice(at, 1);
    else state.targetRead.push(key);
    saveChange();
    // Rewritten in place, so the reader neither redraws nor scrolls and focus stays on the button.
    const control = page === "reader" ? $("#target-read-control [data-action='target-toggle']") : null;
    if (!control) return render();
    control.textContent = targetLabel(key);
    control.setAttribute("aria-pressed", String(state.targetRead.includes(key)));
  }

  async function removeTarget(control) {
    const at = state.targetRead.indexOf(control.dataset.key);
    if (at >= 0) state.targetRead.splice(at, 1);
    // Removing by keyboard goes on from the row that takes the removed one's place.
    const row = document.activeElement === control ? [...document.querySelectorAll("#content [data-action='target-remove']")].indexOf(control) : -1;
    saveChange();
    await render();
    if (row < 0 || page !== "target") return;
    const left = document.querySelectorAll("#content [data-action='target-remove']");
    const next = left[Math.min(row, left.length - 1)] || $("#content [data-action='resume']");
    if (next) next.focus();
  }

  function targetRowHTML(key) {
    const [book, chapter] = key.split(":");
    return (
      `<li class="chapter-item"><button type="button" class="button chapter-link" data-action="target-open" ` +
      `data-book="${escapeHTML(book)}" data-chapter="${escapeHTML(chapter)}">${escapeHTML(labelFor(book, Number(chapter)))}</button>` +
      button("Remove", "target-remove", { extra: `data-key="${escapeHTML(key)}"` }) +
      `</li>`
    );
  }

  function targetPageHTML() {
    const count = state.targetRead.length;
    const share = ((100 * count) / chapters.length).toLocaleString("en-US", { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    const recent = state.targetRead.slice(-recentTargets).reverse();
    const list = recent.length
      ? `<ul class="chapter-list">${recent.map(targetRowHTML).join("")}</ul>`
      : `<p class="muted">No personal chapters marked yet. Start with the Bible reader.</p>`;
    return (
      header("My Target Read", "Your personal reading target is independent of your Bible reading plan.") +
      `<div class="grid-two"><section class="card"><p class="eyebrow">Personal progress</p>` +
      `<h2>${countLabel(count, "chapter")}</h2>` +
      `<p class="muted">${share}% of the Bible marked for your personal target</p>` +
      targetProgress() +
      `<div class="panel-gap">${button("Continue reading", "resume", { primary: true, symbol: "book" })}</div>` +
      `<p class="muted panel-gap">To track a chapter, open it in Bible and select <strong>Add to My Target Read</strong>.</p></section>` +
      `<section class="card"><h2>Recently added chapters</h2>${list}</section></div>`
    );
  }

  // -------------------------------------------------------------------------------------------
  // Reviews

  function reviewsPageHTML(address) {
    return (
      header("Reviews & ratings", "Help us improve Lectorna.") +
      `<div class="grid-two"><section class="card"><p class="eyebrow">Community feedback</p><h2>Tell us what you think</h2>` +
      `<p class="big-stars" role="img" aria-label="Five-star rating scale">★★★★★</p>` +
      `<p>Read approved reviews, choose 1–5 stars, and share your experience on the official Orvane website.</p>` +
      `<p class="muted">Reviews require internet. The Bible reader and saved notes still work offline.</p>` +
      button("Read and write a review", "reviews-open", { primary: true, symbol: "star" }) +
      `</section><section class="card"><h2>One review community</h2>` +
      `<p>Your feedback goes to the existing moderated Lectorna reviews page. We do not generate ratings or keep a separate set of reviews on this computer.</p>` +
      `<p class="muted">The page is on ${escapeHTML(hostName(address))}. Reviews are published only after approval.</p>` +
      `</section></div>`
    );
  }

  async function openReviews() {
    try {
      await api("open-review-site", { method: "POST" });
    } catch {
      await clipboard((await product()) + reviewsFragment);
      notify(reviewsLinkCopied);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Pages of this module

  async function renderOwnPage(id) {
    if (page === "target") {
      setContent(id, targetPageHTML());
      return;
    }
    try {
      setContent(id, reviewsPageHTML(await product()));
    } catch (error) {
      setContent(id, errorHTML(error));
    }
  }

  const ownPages = ["target", "reviews"];
  const previousRender = render;
  render = function (options = {}) {
    if (!ownPages.includes(page)) return previousRender(options);
    renderID += 1;
    renderNavigation();
    return renderOwnPage(renderID);
  };

  // -------------------------------------------------------------------------------------------
  // Release label

  const previousSettings = showSettings;
  showSettings = function (id) {
    previousSettings(id);
    if (id !== renderID) return;
    ui.content.innerHTML = ui.content.innerHTML.replace("Lectorna 1.1.0", "Lectorna 1.2.0");
  };

  // -------------------------------------------------------------------------------------------
  // Sharing a verse

  const card = {
    width: 1200,
    smallestHeight: 1200,
    left: 110,
    lineWidth: 970,
    textArea: 790,
    above: 520, // from the top to the verse's text area
    below: 215, // from the text area to the bottom
    largestSize: 62,
    smallestSize: 24,
    sizeStep: 2,
    lineHeightPercent: 148,
  };
  const lineHeight = card.lineHeightPercent / 100;
  const pictureLifetime = 10000;
  const pictureVerses = 12; // the most verses of a range that one card holds

  const serif = '"Noto Serif", "DejaVu Serif", "Liberation Serif", serif';
  const sans = '"Noto Sans", "DejaVu Sans", sans-serif';
  const verseFont = (size) => `${size}px ${serif}`;

  function sharedVerse(number) {
    return currentVerses.find((verse) => verse.number === number);
  }

  function creditLine(code) {
    const credit = typeof window.orvaneTranslationCredit === "function" ? window.orvaneTranslationCredit(code) : "";
    return typeof credit === "string" ? credit : "";
  }

  function sharedReference(number) {
    const place = state.position || defaultPosition;
    return `${labelFor(place.book, place.chapter, number)} · ${state.translation.toUpperCase()}`;
  }

  async function copyShared(text, reference) {
    const lines = [text, "", reference, `Lectorna · ${await product()}`];
    const credit = creditLine(state.translation);
    if (credit) lines.push(credit);
    await clipboard(lines.join("\n"));
    notify("Verse and app link copied. Paste into any message to share.");
  }

  function shareText(number) {
    const verse = sharedVerse(number);
    if (!verse) {
      notify(noVerse);
      return;
    }
    return copyShared(cleanText(verse.text), sharedReference(number));
  }

  // A range is shared as its verses with their numbers, under its reference (John 3:16–18).
  function shareRangeText() {
    const verses = rangeVerses();
    if (!verses.length) {
      notify(noVerse);
      return;
    }
    return copyShared(numberedText(verses), `${rangeLabel(verses)} · ${state.translation.toUpperCase()}`);
  }

  // Greedy wrapping at white space; a word too wide for any line stands alone on its own.
  function wrapVerse(context, text, size) {
    context.font = verseFont(size);
    const lines = [];
    let line = "";
    for (const word of text.split(/\s+/).filter(Boolean)) {
      const longer = line ? `${line} ${word}` : word;
      if (line && context.measureText(longer).width > card.lineWidth) {
        lines.push(line);
        line = word;
      } else {
        line = longer;
      }
    }
    if (line) lines.push(line);
    return lines;
  }

  // The largest size from 62 px down whose lines fit the text area; at 24 px the card grows instead.
  function fitVerse(context, text) {
    let size = card.largestSize;
    let lines = wrapVerse(context, text, size);
    while (lines.length * size * lineHeight > card.textArea && size > card.smallestSize) {
      size -= card.sizeStep;
      lines = wrapVerse(context, text, size);
    }
    return { size, lines };
  }

  function drawCard(canvas, context, { size, lines }, reference, address, credit) {
    const textHeight = lines.length * size * lineHeight;
    canvas.width = card.width;
    // In hundredths, so that a whole height is not pushed up by a rounding error.
    canvas.height = Math.max(card.smallestHeight, Math.ceil((100 * (card.above + card.below) + lines.length * size * card.lineHeightPercent) / 100));
    // Resizing reset the context, so every font and colour is set again below.
    context.textAlign = "left";
    context.textBaseline = "alphabetic";
    context.fillStyle = "#10382d";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = "#d9bb72";
    context.fillRect(card.left, 130, 160, 7);
    context.font = `600 45px ${serif}`;
    context.fillText("LECTORNA", card.left, 250);
    context.fillStyle = "#fff8e7";
    context.font = verseFont(size);
    lines.forEach((line, index) => context.fillText(line, card.left, 395 + index * size * lineHeight));
    const footer = 445 + textHeight;
    context.fillStyle = "#e8cb85";
    context.font = `bold 39px ${serif}`;
    context.fillText(reference, card.left, footer);
    context.fillStyle = "#fff8e7";
    context.font = `25px ${sans}`;
    context.fillText("Created by Orvane", card.left, footer + 87);
    context.fillText(shortAddress(address), card.left, footer + 133);
    if (credit) {
      context.font = `19px ${sans}`;
      context.fillText(credit, card.left, footer + 173);
    }
  }

  function sharePicture(number) {
    const verse = sharedVerse(number);
    if (!verse) {
      notify(noVerse);
      return;
    }
    const place = state.position || defaultPosition;
    return drawShared(cleanText(verse.text), sharedReference(number), `Lectorna-${place.book}-${place.chapter}-${number}.png`);
  }

  function shareRangePicture() {
    const verses = rangeVerses();
    if (!verses.length) {
      notify(noVerse);
      return;
    }
    if (verses.length > pictureVerses) {
      notify("Select at most 12 verses for a picture.");
      return;
    }
    const place = state.position || defaultPosition;
    const first = verses[0].number;
    const last = verses[verses.length - 1].number;
    const name = `Lectorna-${place.book}-${place.chapter}-${first}` + (last === first ? "" : `-${last}`) + ".png";
    return drawShared(numberedText(verses), `${rangeLabel(verses)} · ${state.translation.toUpperCase()}`, name);
  }

  async function drawShared(text, reference, name) {
    const credit = creditLine(state.translation);
    const address = await product();
    const canvas = document.createElement("canvas");
    const context = canvas.getContext("2d");
    if (!context) {
      notify("The verse picture could not be made.");
      return;
    }
    drawCard(canvas, context, fitVerse(context, text), reference, address, credit);
    const picture = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!picture) {
      notify("The verse picture could not be saved.");
      return;
    }
    const saved = await saveFile(picture, name, pictureLifetime);
    notify(saved === null ? "The verse picture could not be saved." : `Verse picture saved to Downloads as ${saved}.`);
  }

  const previousOpenVerse = openVerse;
  openVerse = function (number) {
    const result = previousOpenVerse(number);
    const row = sharedVerse(number) ? ui.dialog.querySelectorAll(".row")[1] : null;
    if (row && !$("[data-action='share-text']", row)) {
      const data = `data-verse="${escapeHTML(number)}"`;
      row.insertAdjacentHTML("beforeend", button("Share text", "share-text", { extra: data }) + button("Share picture", "share-picture", { extra: data }));
    }
    return result;
  };

  const previousRangeButtons = rangeButtons;
  rangeButtons = function (verses) {
    const buttons = previousRangeButtons(verses);
    buttons.splice(1, 0, button("Share text", "range-share-text"), button("Share picture", "range-share-picture"));
    return buttons;
  };

  // -------------------------------------------------------------------------------------------
  // Clicks

  const actions = {
    "target-toggle": () => toggleTarget(),
    "target-page": () => gotoPage("target"),
    "target-open": (control) => openChapter(control.dataset.book, Number(control.dataset.chapter), 0, state.translation),
    "target-remove": (control) => removeTarget(control),
    "reviews-open": () => openReviews(),
    "share-text": (control) => shareText(Number(control.dataset.verse)),
    "share-picture": (control) => sharePicture(Number(control.dataset.verse)),
    "range-share-text": () => shareRangeText(),
    "range-share-picture": () => shareRangePicture(),
  };

  const previousClick = onClick;
  onClick = function (event) {
    const control = state && event.target instanceof Element ? event.target.closest("button") : null;
    const action = control ? control.dataset.action : undefined;
    if (action && hasOwn(actions, action)) return actions[action](control);
    return previousClick(event);
  };

  // -------------------------------------------------------------------------------------------
  // The toolbar's Read button, just before the translation picker

  const toolbar = $(".toolbar");
  if (toolbar && !$("#quick-resume")) {
    const markup = `<button type="button" id="quick-resume" class="button toolbar-read" data-action="resume">${icon("book")} Read</button>`;
    const picker = $(".toolbar-translation", toolbar);
    if (picker) picker.insertAdjacentHTML("beforebegin", markup);
    else toolbar.insertAdjacentHTML("beforeend", markup);
  }
})();
