// The "Keep" view: the keep list the program honours everywhere it deletes
// or moves (keep.txt beside its settings). The text is read when the view is
// opened and saved whole; the program uses a saved list at once.
import { call, has } from './host.js';
import * as stage from './stage.js';
import * as screen from './screens/keep.js';

const ID = 'keep';

const state = {
    unavailable: false,
    text: '',
    saved: '',      // the text as the program last gave or took it
    dirty: false,
    outcome: null,  // { tone, key }
};

function load() {
    const answer = call('keepListGet');
    state.unavailable = !has('keepListGet') || !answer.ok;
    state.saved = state.unavailable ? '' : String(answer.value ?? '');
    state.text = state.saved;
    state.dirty = false;
}

const actions = {
    edit(text) {
        state.text = text;
        state.dirty = text !== state.saved;
        state.outcome = null;
        stage.update(ID);
    },
    save() {
        const answer = call('keepListSet', state.text);
        if (answer.ok && answer.value === true) {
            state.saved = state.text;
            state.dirty = false;
            state.outcome = { tone: 'ok', key: 'keep.saved' };
        } else {
            state.outcome = { tone: 'error', key: 'keep.saveFailed' };
        }
        stage.update(ID);
    },
    undo() {
        state.text = state.saved;
        state.dirty = false;
        state.outcome = null;
        stage.update(ID);
    },
};

export const keep = {
    id: ID,
    busy: false,
    draw(options) {
        // Unsaved edits survive a visit to another view; otherwise the list
        // is read afresh, as another program may have changed the file.
        if (!state.dirty) {
            load();
            state.outcome = null;
        }
        stage.draw(ID, screen.render(state, actions), { ...options, screen: 'keep' });
    },
};
