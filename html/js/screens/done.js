// After cleaning: what was freed, and honestly what was not — which files
// stayed and why, and how the free space of the disks changed.
import { h, icon } from '../dom.js';
import { formatCount, formatSize } from '../format.js';
import { locale, t, units } from '../i18n.js';

function size(bytes) {
    return formatSize(bytes, locale(), units());
}

function files(n) {
    return t('done.stayed.files', { n: Number(n), count: formatCount(n, locale()) });
}

function bytes(value) {
    return t('cleanCheck.confirm.bytes', { n: Number(value), count: formatCount(value, locale()) });
}

// How each volume's free space changed, and a word when that is less than
// what the check measured as removed.
function spaceChanges(outcome) {
    if (!outcome.volumes.length)
        return null;
    const grew = outcome.volumes.reduce((sum, volume) => sum + (volume.change > 0n ? volume.change : 0n), 0n);
    return h('div', { class: 'done-space' },
        outcome.volumes.map((volume) => h('p', { class: 'done-volume' }, volume.change > 0n
            ? t('done.space.grew', { drive: volume.drive, size: size(volume.change) })
            : t('done.space.same', { drive: volume.drive }))),
        outcome.measured && grew < outcome.freed && h('p', { class: 'muted done-space-less' }, t('done.space.less')));
}

// The files that stayed, reason by reason; the list folds away.
function stayedFiles(outcome) {
    const stayed = outcome.stayed;
    if (stayed.count === 0n)
        return null;
    const reasons = Object.entries(stayed.reasons).filter(([, n]) => n > 0n)
        .map(([reason, n]) => t(`done.reason.${reason}`) + ': ' + formatCount(n, locale())).join(' · ');
    const unlisted = stayed.count - BigInt(stayed.files.length);
    return h('details', { class: 'notice warn done-stayed' },
        h('summary', {}, t('done.stayed.summary', { n: Number(stayed.count), files: files(stayed.count) }), ' ',
            h('span', { class: 'done-reasons' }, `(${reasons})`)),
        h('p', { class: 'done-hint' }, t('done.stayed.hint')),
        h('ul', { class: 'done-files' }, stayed.files.map((file) => h('li', { class: 'done-file', 'data-reason': file.reason },
            h('span', { class: 'done-path' }, file.path),
            h('span', { class: 'done-why' }, file.reason === 'other' && file.message
                ? t('done.reason.otherWith', { message: file.message }) : t(`done.reason.${file.reason}`))))),
        unlisted > 0n && h('p', { class: 'done-more' }, t('done.stayed.more', { files: files(unlisted) })));
}

export function render(app, actions) {
    const outcome = app.outcome;
    const trouble = outcome.failed.length > 0 || outcome.left.length > 0 || outcome.stayed.count > 0n;
    const headline = !outcome.measured ? t('done.notMeasured')
        : outcome.freed > 0n ? t('done.freed', { size: size(outcome.freed) }) : t('done.freedNothing');
    const root = h('section', { class: 'screen done', 'aria-labelledby': 'done-heading' },
        h('div', { class: 'hero' },
            h('div', { class: `hero-mark ${trouble ? 'warn' : 'ok'}` }, icon(trouble ? 'warn' : 'check', 'icon hero-icon')),
            h('h2', { id: 'done-heading', tabindex: '-1', 'data-bytes': outcome.measured ? String(outcome.freed) : null }, headline),
            outcome.measured && outcome.freed > 0n && h('p', { class: 'muted done-bytes' }, bytes(outcome.freed)),
            h('p', { class: 'lead' }, t(!outcome.measured ? 'done.notMeasuredText'
                : outcome.freed > 0n ? 'done.lead' : 'done.freedNothingText'))),
        spaceChanges(outcome),
        outcome.failed.length > 0 && h('div', { class: 'notice error', role: 'alert' },
            h('p', {}, t('done.failed')),
            h('ul', {}, outcome.failed.map((job) => h('li', {}, job.name, ' ', h('span', { class: 'muted' }, `(${job.groupName})`))))),
        stayedFiles(outcome),
        outcome.items.length > 0 && h('div', { class: 'notice done-items' },
            h('p', {}, t('done.items')),
            h('ul', {}, outcome.items.map((item) => h('li', {},
                t('done.itemRemoved', { name: item.name, program: item.program, removed: size(item.removed),
                    expected: size(item.expected) }))))),
        outcome.left.length > 0 && outcome.items.length === 0 && h('div', { class: 'notice' },
            h('p', {}, t('done.left')),
            h('ul', {}, outcome.left.map((job) => h('li', {}, job.name, ' — ', size(job.left))))),
        (outcome.kept > 0n || outcome.gone > 0n) && h('div', { class: 'done-info muted' },
            outcome.kept > 0n && h('p', {}, t('done.kept', { n: Number(outcome.kept), files: files(outcome.kept) })),
            outcome.gone > 0n && h('p', {}, t('done.gone', { n: Number(outcome.gone), files: files(outcome.gone) }))),
        h('div', { class: 'actions center' },
            app.report && !app.report.isEmpty
                && h('button', { class: 'secondary', id: 'review', onclick: () => actions.review() }, t('done.review')),
            h('button', { class: 'primary', id: 'finish', onclick: () => actions.home() }, t('done.finish'))));
    return { root };
}
