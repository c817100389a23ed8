// The user's ticks kept with the configuration: applied to every report the
// junk view shows (a scan, "Scan again", the check after cleaning, a new
// start) and saved whenever a tick changes.
import { call } from './host.js';
import { applySelection, parseSelection, recordSelection, restoreDefaults, selectionText } from './report.js';

let saved = new Map();

// Reads the saved ticks and applies them; without the host function (or
// with a damaged file, which the program reads as empty) the defaults hold.
export function applySaved(report) {
    const answer = call('selectionGet');
    saved = answer.ok ? parseSelection(answer.value) : new Map();
    applySelection(report, saved);
}

// Saves the report's ticks; false when the program could not write them.
export function saveTicks(report) {
    saved = recordSelection(report, saved);
    const answer = call('selectionSet', selectionText(saved));
    return answer.ok && answer.value === true;
}

// Forgets every saved tick and reticks the report by the rules' defaults.
export function forgetTicks(report) {
    saved = new Map();
    restoreDefaults(report);
    const answer = call('selectionSet', '');
    return answer.ok && answer.value === true;
}
