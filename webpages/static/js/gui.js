// Shows the element with the given id while the check box is checked.
function doOnOff(box, id) {
    document.getElementById(id).style.display = box.checked ? "block" : "none";
}

// Hides the element with the given id while the check box is checked.
function doRevOnOff(box, id) {
    document.getElementById(id).style.display = box.checked ? "none" : "block";
}
