// The question before a warned item is ticked: its warning (or the list of
// warned items a program or group tick would select), "Tick it" / "Cancel".
// A modal dialog like the one before cleaning: Cancel has the focus, Escape
// cancels, Tab stays inside, and the focus goes back where it was.
import { h, icon } from '../dom.js';
import { t } from '../i18n.js';
import { askModal } from './modal.js';

// leaves: the items that warn. Resolves true when the user chose to tick.
export function confirmTick(leaves) {
    const n = leaves.length;
    const cancel = h('button', { class: 'secondary', type: 'button', id: 'tick-warning-cancel', autofocus: true },
        t('choices.cancel'));
    const yes = h('button', { class: 'primary', type: 'button', id: 'tick-warning-yes' }, t('choices.tick', { n }));
    const list = h('ul', { class: 'tick-warning-list', id: 'tick-warning-list' },
        leaves.map((leaf) => h('li', { class: 'tick-warning-item' },
            h('strong', { class: 'tick-warning-name' }, leaf.name),
            h('span', { class: 'tick-warning-text' }, leaf.warning))));
    const dialog = h('dialog', { class: 'confirm tick-warning', id: 'tick-warning',
        'aria-labelledby': 'tick-warning-title', 'aria-describedby': 'tick-warning-lead tick-warning-list' },
    h('div', { class: 'confirm-head' },
        h('div', { class: 'hero-mark warn small' }, icon('warn', 'icon')),
        h('h2', { id: 'tick-warning-title' }, t('choices.askTitle', { n }))),
    h('p', { id: 'tick-warning-lead' }, t('choices.askLead', { n })),
    list,
    h('div', { class: 'actions end' }, cancel, yes));

    return askModal(dialog, cancel, yes);
}
