// A question as a modal dialog of the page's own. Cancel has the focus and
// Escape cancels, so a stray Enter changes nothing; Tab wraps from the last
// control to the first (modal, the dialog would still let it leave for the
// browser's own controls); the focus goes back where it was.
export function askModal(dialog, cancel, yes) {
    dialog.addEventListener('keydown', (event) => {
        if (event.key !== 'Tab')
            return;
        const stops = [...dialog.querySelectorAll('button, [tabindex="0"]')].filter((element) => !element.disabled);
        const first = stops[0];
        const last = stops.at(-1);
        if (event.shiftKey && document.activeElement === first) {
            event.preventDefault();
            last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
            event.preventDefault();
            first.focus();
        }
    });
    // Resolves true when the user chose `yes`.
    return new Promise((resolve) => {
        cancel.addEventListener('click', () => dialog.close('cancel'));
        yes.addEventListener('click', () => dialog.close('yes'));
        dialog.addEventListener('close', () => {
            const opener = dialog.opener;
            dialog.remove();
            if (opener?.isConnected)
                opener.focus();
            resolve(dialog.returnValue === 'yes');
        });
        dialog.opener = document.activeElement;
        document.body.append(dialog);
        dialog.showModal();
        cancel.focus();
    });
}
