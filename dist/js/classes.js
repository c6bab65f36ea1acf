// The school's classes: every class chooser of the pages and the engagement report list these.
export const CLASSES = ['8a', '8b', '8c', '8d', '8e', '8f', '8g'].map((id) => ({ id, name: `Class ${id.toUpperCase()}` }));

/** Fills a <select> with one option per class; the first is chosen. */
export function fillClassSelect(select, prefix = '') {
  select.replaceChildren(...CLASSES.map(({ id, name }) => new Option(`${prefix}${name}`, id)));
}
