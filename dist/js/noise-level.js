// The noise meter's arithmetic: a level from 0 to 100 relative to the room's quiet level, smoothed
// so that it rises quickly and falls slowly, and an alert only when the level stays over the line
// for the time the teacher chose. Pure functions: no audio is kept, only the latest reading.

// The level's line: at and above it the room counts as loud.
export const LINE = 70;
// How far above the quiet level (in decibels) reaches the line, by sensitivity 1 (least) to 10 (most).
export const lineDecibels = (sensitivity) => 32 - 2 * clamp(Math.round(sensitivity), 1, 10);
// Rising and falling time constants of the smoothing.
export const RISE_MS = 120;
export const FALL_MS = 1500;
// The quietest floor taken, so that a silent microphone does not make every sound "loud".
export const MIN_FLOOR_RMS = 0.0005;
export const TEACHER_TALKING_MS = 60000;

export const SETTINGS_DEFAULTS = Object.freeze({ sensitivity: 5, holdSeconds: 3, shush: false });

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

/** Root mean square of one buffer of samples (-1..1). */
export function rms(samples) {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  return samples.length === 0 ? 0 : Math.sqrt(sum / samples.length);
}

/** 0 at the quiet level, LINE at `lineDecibels(sensitivity)` above it, 100 at most. */
export function levelOf(rmsValue, floorRms, sensitivity) {
  const floor = Math.max(floorRms, MIN_FLOOR_RMS);
  if (rmsValue <= floor) return 0;
  const decibels = 20 * Math.log10(rmsValue / floor);
  return clamp((decibels / lineDecibels(sensitivity)) * LINE, 0, 100);
}

/** The shown level after `elapsedMs`: quick to rise, slow to fall. */
export function smooth(shown, target, elapsedMs) {
  const tau = target > shown ? RISE_MS : FALL_MS;
  return shown + (target - shown) * (1 - Math.exp(-elapsedMs / tau));
}

/** The band a level lies in: its word carries it without colour. */
export function bandOf(level) {
  if (level >= LINE) return { id: 'loud', word: 'Loud' };
  if (level >= LINE * 0.7) return { id: 'rising', word: 'Getting loud' };
  return { id: 'calm', word: 'Calm' };
}

/**
 * One step of the alert: { overSince, alerting } after a reading at `now` (ms).
 * The alert comes only after the level has stayed at or over the line for `holdMs`, and never
 * while alerts are paused.
 */
export function alertStep(state, level, now, { holdMs, pausedUntil = 0 }) {
  if (level < LINE) return { overSince: null, alerting: false };
  const overSince = state.overSince ?? now;
  return { overSince, alerting: now >= pausedUntil && now - overSince >= holdMs };
}

/** Settings read from storage, whatever shape they arrived in. */
export function asSettings(value) {
  const sensitivity = Number.isInteger(value?.sensitivity) ? clamp(value.sensitivity, 1, 10) : SETTINGS_DEFAULTS.sensitivity;
  const holdSeconds = Number.isInteger(value?.holdSeconds) ? clamp(value.holdSeconds, 1, 10) : SETTINGS_DEFAULTS.holdSeconds;
  return { sensitivity, holdSeconds, shush: value?.shush === true };
}

export function applySettingsOp(value, op) {
  if (op.type !== 'set') return asSettings(value);
  return asSettings({ ...asSettings(value), [op.field]: op.value });
}
