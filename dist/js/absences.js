// Pupils marked absent for today, per class: { day: "YYYY-MM-DD" (local), names: [...] }.
// A mark lasts until the day ends or it is taken off.

/** The local calendar day of `date`, as stored. */
export function dayOf(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Today's absent pupils; marks of an earlier day count for nothing. */
export function absentOn(value, day) {
  if (!value || value.day !== day || !Array.isArray(value.names)) return [];
  return value.names.filter((name) => typeof name === 'string');
}

/** The change that marks `pupil` absent (or present again) on `day`. */
export function absenceOp(pupil, day, absent) {
  return { type: 'absent', pupil, day, absent };
}

export function applyAbsenceOp(value, op) {
  if (op.type !== 'absent') return value;
  const names = new Set(absentOn(value, op.day));
  if (op.absent) names.add(op.pupil);
  else names.delete(op.pupil);
  return { day: op.day, names: [...names] };
}
