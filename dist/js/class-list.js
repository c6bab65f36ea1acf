// A class list as the rosters store it: one pupil per line. A name that holds a separator
// (a comma, semicolon or tab) is written in double quotes, as a spreadsheet writes its cell,
// so that cleaning the list again keeps it one pupil. Every reader takes the quotes off here.

const SEPARATORS = new Set([',', '\t', ';', '\n']);

/** The pupils of a stored list, in order: blank lines skipped, quotes taken off. */
export function parseClassList(text) {
  const names = [];
  for (const line of String(text ?? '').split('\n')) {
    const trimmed = line.trim();
    if (trimmed === '') continue;
    const cell = trimmed.startsWith('"') ? readQuotedCell(trimmed, 0) : null;
    const name = cell && cell.end === trimmed.length ? cell.value.trim() : trimmed;
    if (name !== '') names.push(name);
  }
  return names;
}

/** The pupils of a stored list, each once (the same line twice is the same pupil). */
export function pupilsOf(text) {
  return [...new Set(parseClassList(text))];
}

/** One name per line, quoted where a later clean-up would otherwise split it. */
export function formatClassList(names) {
  return names.map(quoteIfNeeded).join('\n');
}

/** Pasted cells (a spreadsheet column or row, a comma list) as a stored list; stable when run again. */
export function cleanClassList(text) {
  return formatClassList(splitCells(text).map((piece) => piece.trim()).filter((piece) => piece !== ''));
}

// Quotes only where reading the line back would change it: a separator inside, or an opening
// quote that a later quote would close.
function quoteIfNeeded(name) {
  const splits = [...SEPARATORS].some((separator) => name.includes(separator));
  const opensCell = name.startsWith('"') && name.indexOf('"', 1) !== -1;
  return splits || opensCell ? '"' + name.replaceAll('"', '""') + '"' : name;
}

// Splits at every comma, tab, semicolon and line feed, except inside a quoted cell ("Smith, John"),
// which stays one piece without its quotes ("" inside stands for "). A quote never closed is a
// plain character.
export function splitCells(text) {
  const pieces = [];
  let piece = '';
  let i = 0;
  const source = String(text ?? '').replace(/\r\n?/g, '\n');
  while (i < source.length) {
    const ch = source[i];
    if (SEPARATORS.has(ch)) {
      pieces.push(piece);
      piece = '';
      i++;
      continue;
    }
    if (ch === '"' && piece.trim() === '') {
      const cell = readQuotedCell(source, i);
      if (cell) {
        // A line break inside a cell would make two names of one.
        piece = cell.value.replace(/\s*\n+\s*/g, ' ');
        i = cell.end;
        continue;
      }
    }
    piece += ch;
    i++;
  }
  pieces.push(piece);
  return pieces;
}

// The quoted cell opening at `start`: its value and the index after its closing quote, or null.
function readQuotedCell(text, start) {
  let value = '';
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] !== '"') {
      value += text[i];
    } else if (text[i + 1] === '"') {
      value += '"';
      i++;
    } else {
      return { value, end: i + 1 };
    }
  }
  return null;
}
