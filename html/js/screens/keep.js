// The keep list: the file's text to edit, what the entries mean, and the
// save and undo buttons. The field is patched, never rebuilt, so typing is
// never interrupted.
import { h, icon } from '../dom.js';
import { t } from '../i18n.js';

export function render(state, actions) {
    if (state.unavailable) {
        const root = h('section', { class: 'screen message keep-unavailable', 'aria-labelledby': 'keep-heading' },
            h('div', { class: 'hero', role: 'alert' },
                h('div', { class: 'hero-mark warn' }, icon('warn', 'icon hero-icon')),
                h('h2', { id: 'keep-heading', tabindex: '-1' }, t('keep.unavailable')),
                h('p', { class: 'lead' }, t('keep.unavailableText'))));
        return { root };
    }
    const field = h('textarea', { id: 'keep-text', class: 'text-field keep-text', rows: 14, spellcheck: false,
        autocomplete: 'off', 'aria-describedby': 'keep-help', oninput: () => actions.edit(field.value) });
    const save = h('button', { class: 'primary', type: 'button', id: 'keep-save', onclick: () => actions.save() },
        t('keep.save'));
    const undo = h('button', { class: 'secondary', type: 'button', id: 'keep-undo', onclick: () => actions.undo() },
        t('keep.undo'));
    const outcome = h('div', { class: 'keep-outcome', id: 'keep-outcome' });

    const root = h('section', { class: 'screen keep', 'aria-labelledby': 'keep-heading' },
        h('div', { class: 'hero compact' },
            h('div', { class: 'hero-mark' }, icon('check', 'icon hero-icon')),
            h('h2', { id: 'keep-heading', tabindex: '-1' }, t('keep.heading')),
            h('p', { class: 'lead' }, t('keep.lead'))),
        h('section', { class: 'panel', 'aria-labelledby': 'keep-title' },
            h('h3', { class: 'panel-title', id: 'keep-title' }, h('label', { for: 'keep-text' }, t('keep.title'))),
            h('ul', { class: 'muted keep-help', id: 'keep-help' },
                h('li', {}, t('keep.help.path')),
                h('li', {}, t('keep.help.patterns')),
                h('li', {}, t('keep.help.anywhere')),
                h('li', {}, t('keep.help.variables'))),
            field,
            outcome,
            h('div', { class: 'actions' }, save, undo)));

    function update() {
        if (field.value !== state.text)
            field.value = state.text;
        save.disabled = !state.dirty;
        undo.disabled = !state.dirty;
        const result = state.outcome;
        outcome.hidden = !result;
        outcome.replaceChildren(...(result ? [h('p', { class: `notice ${result.tone}`, role: result.tone === 'error' ? 'alert' : 'status' },
            icon(result.tone === 'ok' ? 'check' : 'warn'), h('span', {}, t(result.key)))] : []));
    }
    update();
    return { root, update };
}
