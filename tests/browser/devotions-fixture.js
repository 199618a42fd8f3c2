// A devotional library of 365 entries in calendar order, each naming its own day, for the tests of
// the pages that read one (Psalm chapters, whose first verse WEB has).
export const devotions = Array.from({ length: 365 }, (_, index) => ({
  book: "PSA",
  chapter: (index % 150) + 1,
  verse: 1,
  title: `Fixture devotion ${index + 1}`,
  reflection: `Reflection of day ${index + 1}.`,
  action: `Action of day ${index + 1}.`,
  prayer: `Prayer of day ${index + 1}.`,
}));

// Serves the library above in place of the page's own file.
export function serveDevotions(page, entries = devotions) {
  return page.route("**/devotions.json", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(entries) }));
}
