// Every classroom tool of the dashboard, in the order the board shows them. The dashboard, the
// control deck's module columns, the store, Sign Out and the tests read this list; a new tool is
// one card module and one entry here (README: "Adding a classroom tool").
import { timerCard } from './timer.js';
import { pickerCard } from './picker.js';
import { groupsCard } from './groups.js';
import { expectationsCard } from './expectations.js';
import { noiseMeterCard } from './noise-meter.js';
import { timetableCard } from './timetable.js';
import { shushCard } from './shush.js';
import { voteCard } from './vote.js';
import { noteCard } from './note.js';

export const CARDS = [timerCard, pickerCard, groupsCard, expectationsCard, noiseMeterCard, timetableCard, shushCard, voteCard, noteCard];

/** The cards an administrator turns on and off, each with its profile flag. */
export const MODULE_CARDS = CARDS.filter((card) => card.flag !== null);

/** Every stored key of every card: { kind: reducer or its rules }. */
export function storedKeys(cards = CARDS) {
  return Object.assign({}, ...cards.map((card) => card.keys));
}

/** Whether `profile` shows `card`: a module the administrator turned on, or a card every teacher has. */
export function shows(card, profile) {
  return Boolean(profile) && (card.flag === null || profile[card.flag] === true);
}
