// The class the board works with: chosen in the picker's (or the groups card's) class list, its
// names read from the service, or from the last load's copy while that cannot answer.
import { readUntilAnswered } from '../reads.js';
import { pupilsOf } from '../class-list.js';
import { fillClassSelect } from '../classes.js';
import { emit } from '../cards/card-events.js';
import { readCache, updateCache } from './cache.js';

export class Classroom {
  constructor(client, queries) {
    Object.assign(this, { client, queries });
    // The class whose names the list holds: while another class's read is under way, no names.
    this.namesClass = null;
    this.dropdown = document.getElementById('roster-dropdown');
    fillClassSelect(this.dropdown, '🎒 ');
    this.dropdown.addEventListener('change', () => this.fetchRoster());
  }

  classId() {
    return this.dropdown.value;
  }

  pupils() {
    return this.namesClass === this.classId() ? pupilsOf(document.getElementById('name-list').value) : [];
  }

  /** What the cards are given to work with. */
  context() {
    return {
      classId: () => this.classId(),
      pupils: () => this.pupils(),
      choose: (classId) => {
        this.dropdown.value = classId;
        this.fetchRoster();
      },
    };
  }

  showNames(classId, names) {
    document.getElementById('name-list').value = names;
    this.namesClass = classId;
    emit('roster');
  }

  showCachedNames(rosters) {
    this.showNames(this.classId(), (rosters && rosters[this.classId()]) || '');
  }

  // sent: { classId, read } when the start-up's roster read is already under way.
  async fetchRoster(sent) {
    const classId = this.classId();
    emit('class');
    // The class may change while a read is under way; only its own read fills the list.
    const stillChosen = () => this.classId() === classId;
    await readUntilAnswered(
      () => this.queries.roster(classId),
      (data) => {
        if (!stillChosen()) return;
        const names = data ? (data.student_names ?? '') : '';
        this.showNames(classId, names);
        updateCache((cache) => { cache.rosters = { ...(cache.rosters || {}), [classId]: names }; });
      },
      () => {
        if (stillChosen()) this.showCachedNames(readCache().rosters);
      },
      stillChosen,
      sent && sent.classId === classId ? sent.read : undefined);
  }
}
