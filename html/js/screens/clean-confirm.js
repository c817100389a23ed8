// The question before junk is cleaned: every program and item that goes,
// with its file count, its size and its exact bytes, the totals, and the
// recycle bin named when it is emptied too (its contents cannot be listed,
// so its count is said to be unknown rather than guessed). A modal dialog of
// the page's own: Cancel has the focus, Escape cancels, and Tab stays inside.
import { h, icon } from '../dom.js';
import { formatCount, formatSize } from '../format.js';
import { locale, t, units } from '../i18n.js';
import { askModal } from './modal.js';

function size(bytes) {
    return formatSize(bytes, locale(), units());
}

function bytes(value) {
    return t('cleanCheck.confirm.bytes', { n: Number(value), count: formatCount(value, locale()) });
}

function files(count) {
    return count === null ? t('cleanCheck.confirm.filesUnknown')
        : t('cleanCheck.confirm.files', { n: Number(count), count: formatCount(count, locale()) });
}

function row(className, name, count, amount) {
    return h('li', { class: `clean-confirm-row ${className}` },
        h('span', { class: 'clean-confirm-name' }, name),
        h('span', { class: 'clean-confirm-count muted' }, files(count)),
        h('span', { class: 'clean-confirm-size' }, size(amount),
            h('span', { class: 'clean-confirm-bytes muted' }, bytes(amount))));
}

// jobs: cleaningJobs(report). Resolves true when the user chose Clean.
export function confirmClean(jobs) {
    const whole = jobs.filter((job) => job.items.length === 0);
    const total = jobs.reduce((sum, job) => sum + job.size, 0n);
    const counted = jobs.flatMap((job) => job.items)
        .reduce((sum, item) => (item.fileCount === null ? sum : sum + item.fileCount), 0n);
    const unknown = whole.length > 0 || jobs.some((job) => job.items.some((item) => item.fileCount === null));
    const bins = whole.map((job) => job.name).join(', ');

    const list = h('ul', { class: 'clean-confirm-list', id: 'clean-confirm-list', tabindex: '0',
        'aria-label': t('cleanCheck.confirm.listLabel') },
    jobs.map((job) => h('li', { class: 'clean-confirm-program', 'data-program': job.programId },
        h('div', { class: 'clean-confirm-head' },
            h('span', { class: 'clean-confirm-name' }, job.name),
            h('span', { class: 'muted clean-confirm-group' }, job.groupName)),
        h('ul', {}, job.items.length
            ? job.items.map((item) => row('clean-confirm-item', item.name, item.fileCount, item.size))
            : row('clean-confirm-item whole', t('cleanCheck.confirm.everything'), null, job.size)))));

    const totals = h('p', { class: 'clean-confirm-total', id: 'clean-confirm-total' },
        t(unknown ? 'cleanCheck.confirm.totalAtLeast' : 'cleanCheck.confirm.total', {
            files: files(counted), size: size(total), bytes: bytes(total) }));
    const cancel = h('button', { class: 'secondary', type: 'button', id: 'clean-confirm-cancel', autofocus: true },
        t('cleanCheck.confirm.cancel'));
    const yes = h('button', { class: 'danger', type: 'button', id: 'clean-confirm-yes' },
        icon('trash'), t('cleanCheck.confirm.clean', { size: size(total) }));
    const dialog = h('dialog', { class: 'confirm clean-confirm', id: 'clean-confirm',
        'aria-labelledby': 'clean-confirm-title', 'aria-describedby': 'clean-confirm-total clean-confirm-warning' },
    h('div', { class: 'confirm-head' },
        h('div', { class: 'hero-mark warn small' }, icon('trash', 'icon')),
        h('h2', { id: 'clean-confirm-title' }, t('cleanCheck.confirm.title', { size: size(total) }))),
    list,
    totals,
    h('p', { class: 'notice warn', id: 'clean-confirm-warning' }, icon('warn'),
        h('span', {}, whole.length ? t('cleanCheck.confirm.bin', { bin: bins }) : t('cleanCheck.confirm.permanent'))),
    h('div', { class: 'actions end' }, cancel, yes));

    return askModal(dialog, cancel, yes);
}
