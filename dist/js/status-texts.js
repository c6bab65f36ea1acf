// What a page says while the service cannot be reached; each text is written here only.
export const NOT_SAVED_TEXT = 'Not saved yet, retrying...';
export const NOT_LOADED_TEXT = 'Could not load, retrying...';
export const OFFLINE_TEXT = 'Offline, retrying...';
