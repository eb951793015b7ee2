// Support code for the tests that link the app library; the modal-dialog driver lives here.
